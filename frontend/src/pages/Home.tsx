// The signed-in start page: one large tile per interview mode.
import { TopBar } from "../components/TopBar";
import { IconArrowRight, IconSettings } from "../components/Icons";
import { useI18n, type TranslationKey } from "../i18n/i18n";
import { INTERVIEW_TYPE_CANDIDATE, INTERVIEW_TYPE_INTERVIEWER } from "../backend/ws";
import "../styles/session.css";

export interface HomeProps {
  onStartSession: (mode: number) => void;
  onOpenSettings: (tab?: string) => void;
}

const TILES: ReadonlyArray<{ mode: number; title: TranslationKey; sub: TranslationKey }> = [
  {
    mode: INTERVIEW_TYPE_CANDIDATE,
    title: "Candidate mode",
    sub: "AI plays the interviewer and asks role-specific questions.",
  },
  {
    mode: INTERVIEW_TYPE_INTERVIEWER,
    title: "Interviewer mode",
    sub: "AI plays the candidate and answers the interviewer's questions captured from system audio.",
  },
];

export function Home({ onStartSession, onOpenSettings }: HomeProps) {
  const { t } = useI18n();
  return (
    <div className="qv-app-bg">
      <TopBar
        right={
          <button
            type="button"
            className="ghost"
            title={t("Settings")}
            onClick={() => onOpenSettings("account")}
          >
            <IconSettings size={16} />
          </button>
        }
      />
      <main className="qv-page qv-home-page">
        <div className="qv-home-mode-grid">
          {TILES.map((tile, i) => (
            <button
              key={tile.mode}
              type="button"
              className="qv-tile hero qv-fade-in"
              style={i > 0 ? { animationDelay: "60ms" } : undefined}
              onClick={() => onStartSession(tile.mode)}
            >
              <span className="title">{t(tile.title)}</span>
              <span className="sub">{t(tile.sub)}</span>
              <span className="qv-tile-cta">
                {t("Start interview")} <IconArrowRight size={16} />
              </span>
            </button>
          ))}
        </div>
      </main>
    </div>
  );
}

export default Home;
