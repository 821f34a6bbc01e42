// The settings page: account, appearance, on-device speech model, capture
// exclusion facts, feedback and about, one tab at a time. Each tab lives in
// pages/settings/.
import { useState, type ReactNode } from "react";
import { IconArrowLeft } from "../components/Icons";
import { TopBar } from "../components/TopBar";
import { useI18n, type TranslationKey } from "../i18n/i18n";
import type { ThemeChoice } from "../utils/theme";
import { AboutTab } from "./settings/AboutTab";
import { AccountTab } from "./settings/AccountTab";
import { AppearanceTab } from "./settings/AppearanceTab";
import { FeedbackTab } from "./settings/FeedbackTab";
import { SpeechTab } from "./settings/SpeechTab";
import { StealthTab } from "./settings/StealthTab";
import "../styles/session.css";

export { DELETE_CONFIRMATION } from "./settings/AccountTab";
export { themeOptions } from "./settings/AppearanceTab";
export {
  ALLOWED_IMAGE_TYPES,
  FEEDBACK_CATEGORIES,
  MAX_IMAGE_BYTES,
  MAX_MESSAGE_CHARS,
} from "./settings/FeedbackTab";

export type SettingsTab = "account" | "appearance" | "speech" | "stealth" | "feedback" | "about";

export const TABS: ReadonlyArray<readonly [SettingsTab, TranslationKey]> = [
  ["account", "Account"],
  ["appearance", "Appearance"],
  ["speech", "Speech"],
  ["stealth", "Stealth"],
  ["feedback", "Feedback"],
  ["about", "About"],
];

export interface SettingsProps {
  initialTab?: string;
  theme: string;
  onThemeChange: (theme: ThemeChoice) => void;
  onBack: () => void;
  onSignOut: () => void;
}

function knownTab(tab: string | undefined): SettingsTab {
  return TABS.some(([id]) => id === tab) ? (tab as SettingsTab) : "account";
}

export function Settings({ initialTab, theme, onThemeChange, onBack, onSignOut }: SettingsProps) {
  const { t } = useI18n();
  const [tab, setTab] = useState<SettingsTab>(knownTab(initialTab));
  // The shown tab follows `initialTab` when the page is given another one.
  const [givenTab, setGivenTab] = useState(initialTab);
  if (givenTab !== initialTab) {
    setGivenTab(initialTab);
    setTab(knownTab(initialTab));
  }

  let content: ReactNode;
  switch (tab) {
    case "account":
      content = <AccountTab onSignOut={onSignOut} />;
      break;
    case "appearance":
      content = <AppearanceTab theme={theme} onThemeChange={onThemeChange} />;
      break;
    case "speech":
      content = <SpeechTab />;
      break;
    case "stealth":
      content = <StealthTab />;
      break;
    case "feedback":
      content = <FeedbackTab />;
      break;
    case "about":
      content = <AboutTab />;
      break;
  }

  return (
    <div className="qv-app-bg">
      <TopBar
        right={
          <button type="button" className="ghost" onClick={onBack}>
            <IconArrowLeft size={14} /> {t("Back")}
          </button>
        }
      />
      <main className="qv-page qv-settings-page">
        <div className="qv-settings">
          <nav className="nav">
            {TABS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                className={id === tab ? "active" : undefined}
                onClick={() => setTab(id)}
              >
                {t(label)}
              </button>
            ))}
          </nav>
          <section key={tab}>{content}</section>
        </div>
      </main>
    </div>
  );
}

export default Settings;
