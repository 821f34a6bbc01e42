// The ten interface languages of the main window, in the order of the menu.

export interface UiLanguageOption {
  value: string;
  label: string;
  shortLabel: string;
  dir: "ltr" | "rtl";
}

export const UI_LANGUAGE_OPTIONS: readonly UiLanguageOption[] = [
  { value: "en", label: "English", shortLabel: "EN", dir: "ltr" },
  { value: "ja", label: "日本語", shortLabel: "日", dir: "ltr" },
  { value: "zh-CN", label: "中文 (简体)", shortLabel: "简", dir: "ltr" },
  { value: "zh-TW", label: "中文 (繁體)", shortLabel: "繁", dir: "ltr" },
  { value: "de", label: "Deutsch", shortLabel: "DE", dir: "ltr" },
  { value: "es", label: "Español", shortLabel: "ES", dir: "ltr" },
  { value: "ar", label: "العربية", shortLabel: "AR", dir: "rtl" },
  { value: "fr", label: "Français", shortLabel: "FR", dir: "ltr" },
  { value: "ru", label: "Русский", shortLabel: "RU", dir: "ltr" },
  { value: "vi", label: "Tiếng Việt", shortLabel: "VI", dir: "ltr" },
];

/** The entry for exactly this code; English for anything else. */
export function getUiLanguageOption(value: unknown): UiLanguageOption {
  return UI_LANGUAGE_OPTIONS.find((o) => o.value === value) ?? UI_LANGUAGE_OPTIONS[0];
}

export function normalizeUiLanguage(value: unknown): string {
  return getUiLanguageOption(value).value;
}

/** Sets the document's language and text direction. */
export function applyUiLanguage(value: unknown): void {
  const option = getUiLanguageOption(value);
  const root = document.documentElement;
  root.setAttribute("lang", option.value);
  root.setAttribute("dir", option.dir);
}
