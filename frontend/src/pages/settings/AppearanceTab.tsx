// Settings' appearance tab: the three theme choices. "System" names the
// operating system whose light or dark preference it follows.
import type { ReactNode } from "react";
import { IconMonitor, IconMoon, IconSun } from "../../components/Icons";
import { useI18n, type TranslationKey } from "../../i18n/i18n";
import { currentPlatform, type Platform } from "../../utils/platform";
import type { ThemeChoice } from "../../utils/theme";

export interface ThemeOption {
  id: ThemeChoice;
  label: TranslationKey;
  detail: TranslationKey;
  icon: ReactNode;
}

const SYSTEM_NAME: Record<Platform, TranslationKey> = { macos: "macOS", windows: "Windows", linux: "Linux" };

export function themeOptions(platform: Platform = currentPlatform()): readonly ThemeOption[] {
  return [
    { id: "dark", label: "Dark", detail: "Focused", icon: <IconMoon size={16} /> },
    { id: "light", label: "Light", detail: "Daylight", icon: <IconSun size={16} /> },
    { id: "system", label: "System", detail: SYSTEM_NAME[platform], icon: <IconMonitor size={16} /> },
  ];
}

export function AppearanceTab({
  theme,
  onThemeChange,
}: {
  theme: string;
  onThemeChange: (t: ThemeChoice) => void;
}) {
  const { t } = useI18n();
  return (
    <div className="qv-card">
      <h3>{t("Appearance")}</h3>
      <div className="qv-theme-options" role="radiogroup" aria-label={t("Appearance")}>
        {themeOptions().map((o) => {
          const active = o.id === theme;
          return (
            <button
              key={o.id}
              type="button"
              role="radio"
              aria-checked={active}
              className={active ? "qv-theme-option active" : "qv-theme-option"}
              onClick={() => onThemeChange(o.id)}
            >
              {o.icon}
              <span className="copy">
                <span className="label">{t(o.label)}</span>
                <span className="detail">{t(o.detail)}</span>
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
