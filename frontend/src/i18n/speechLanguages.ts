// The speech languages a session may use and the one on-device model (English)
// that can be downloaded for them, shared by the session wizard and Settings.
import type { TranslationKey } from "./translations";

/** Speech languages offered for a session, in the order of the selection list. */
export const ASR_LANGUAGE_LABELS: ReadonlyArray<readonly [string, TranslationKey]> = [
  ["en", "English"],
  ["zh", "Chinese (Simplified)"],
  ["ja", "Japanese"],
  ["ko", "Korean"],
  ["es", "Spanish"],
  ["fr", "French"],
  ["de", "German"],
  ["pt", "Portuguese (Brazil)"],
  ["ru", "Russian"],
  ["it", "Italian"],
  ["ca", "Catalan"],
  ["hr", "Croatian"],
  ["da", "Danish"],
  ["nl", "Dutch"],
  ["fi", "Finnish"],
  ["el", "Greek"],
  ["hi", "Hindi"],
  ["pl", "Polish"],
  ["ro", "Romanian"],
  ["sv", "Swedish"],
  ["tr", "Turkish"],
  ["uk", "Ukrainian"],
  ["vi", "Vietnamese"],
];

export const DEFAULT_ASR_LANGUAGE = "en";

const ASR_CODES = new Set(ASR_LANGUAGE_LABELS.map(([code]) => code));

export function normalizeAsrLanguage(code: string): string {
  return ASR_CODES.has(code) ? code : DEFAULT_ASR_LANGUAGE;
}

/** The on-device model's language for a speech language; only English has one. */
export function normalizeLangKey(code: string): "en" | undefined {
  return code.toLowerCase().startsWith("en") ? "en" : undefined;
}

export const MODEL_SIZE_LABEL: Record<string, string> = { en: "≈ 100 MB" };
export const MODEL_LANG_LABEL: Record<string, string> = { en: "English" };

/** The download size shown for a model (the English figure for any other). */
export const modelSizeLabel = (lang: string): string => MODEL_SIZE_LABEL[lang] ?? MODEL_SIZE_LABEL.en;
/** The untranslated name of a model's language, else its code. */
export const modelLangLabel = (lang: string): string => MODEL_LANG_LABEL[lang] ?? lang;
