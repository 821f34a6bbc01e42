// Translation of the main window's texts. Keys are the English texts; a key
// missing in a language falls back to English, then to the key itself.
import { createContext, createElement, useCallback, useContext, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { loadConfig, saveConfig } from "../utils/config";
import { applyUiLanguage, getUiLanguageOption, normalizeUiLanguage } from "./uiLanguages";
import { TRANSLATIONS, type TranslationKey } from "./translations";

export { TRANSLATIONS };
export type { TranslationKey };

export const UI_LANGUAGE_CHANGE_EVENT = "qv-ui-language-change";

export type TranslateParams = Record<string, unknown>;
/** Looks up a known key; a misspelt key is a type error. */
export type TranslateFn = (key: TranslationKey, params?: TranslateParams) => string;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// First-strong isolate and its end: in right-to-left text a value such as
// "≈ 100 MB" or an English file name keeps its own direction instead of
// having its neutral characters (≈, digits, brackets) reordered around it.
const FSI = "\u2068";
const PDI = "\u2069";

export function translate(locale: unknown, key: string, params?: TranslateParams): string {
  const code = normalizeUiLanguage(locale);
  const rtl = getUiLanguageOption(code).dir === "rtl";
  const own = TRANSLATIONS[code] ?? {};
  let text = own[key];
  if (text === undefined) text = TRANSLATIONS.en[key];
  if (text === undefined) text = key;
  if (!params) return text;
  return text.replace(PLACEHOLDER, (_, name: string) => {
    const value = params[name];
    if (value === undefined || value === null) return "";
    return rtl ? `${FSI}${String(value)}${PDI}` : String(value);
  });
}

export interface I18nValue {
  locale: string;
  setLocale: (next: string) => void;
  t: TranslateFn;
}

function storedLocale(): string {
  try {
    return normalizeUiLanguage(loadConfig().uiLanguage);
  } catch {
    return "en";
  }
}

const fallback: I18nValue = {
  locale: "en",
  setLocale: () => {},
  t: (key, params) => translate("en", key, params),
};

const I18nContext = createContext<I18nValue>(fallback);

export function I18nProvider({ children }: { children?: ReactNode }) {
  const [locale, setLocaleState] = useState(storedLocale);

  useEffect(() => {
    applyUiLanguage(locale);
  }, [locale]);

  const setLocale = useCallback((next: string) => {
    const code = normalizeUiLanguage(next);
    saveConfig({ ...loadConfig(), uiLanguage: code });
    applyUiLanguage(code);
    setLocaleState(code);
    window.dispatchEvent(new CustomEvent(UI_LANGUAGE_CHANGE_EVENT, { detail: { uiLanguage: code } }));
  }, []);

  const value = useMemo<I18nValue>(
    () => ({ locale, setLocale, t: (key, params) => translate(locale, key, params) }),
    [locale, setLocale],
  );
  return createElement(I18nContext.Provider, { value }, children);
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
