import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  I18nProvider,
  translate,
  TRANSLATIONS,
  UI_LANGUAGE_CHANGE_EVENT,
  useI18n,
  type TranslateFn,
} from "./i18n";
import { buildTranslations, LANGUAGE_ENTRIES } from "./translations";
import { applyUiLanguage, getUiLanguageOption, normalizeUiLanguage } from "./uiLanguages";

afterEach(cleanup);

beforeEach(() => localStorage.clear());

describe("translate", () => {
  it.each([
    ["en", "Ready status", "Ready"],
    ["en", "Start interview button", "Start interview"],
    ["en", "Your resume or CV", "Your resume or CV"],
    ["en", "Send feedback", "Send feedback"],
    ["en", "A key that nobody has", "A key that nobody has"],
    ["de", "Settings", "Einstellungen"],
    ["de", "Start interview button", "Interview starten"],
    ["ja", "Start interview button", "面接を開始"],
    ["ar", "Loaded: {name} ({count} chars)", "تم التحميل: {name} ({count} حرفًا)"],
    ["EN", "Settings", "Settings"],
  ])("%s %j → %j", (locale, key, expected) => {
    expect(translate(locale, key)).toBe(expected);
  });

  it("has the English table of 146 entries", () => {
    expect(Object.keys(TRANSLATIONS.en)).toHaveLength(146);
    expect(TRANSLATIONS.en["Send feedback"]).toBeUndefined();
  });

  it("falls back to English, and Traditional Chinese to Simplified first", () => {
    const built = buildTranslations({
      en: { A: "A", B: "B", C: "C" },
      ja: { A: "あ" },
      "zh-CN": { A: "简A", B: "简B" },
      "zh-TW": { A: "繁A" },
    });
    expect(built.ja).toEqual({ A: "あ", B: "B", C: "C" });
    expect(built["zh-TW"]).toEqual({ A: "繁A", B: "简B", C: "C" });
    expect(built["zh-CN"]).toEqual({ A: "简A", B: "简B", C: "C" });
  });

  it("has every key in every language, with the same placeholders", () => {
    const keys = Object.keys(LANGUAGE_ENTRIES.ja) as (keyof (typeof LANGUAGE_ENTRIES)["ja"])[];
    expect(keys).toHaveLength(148);
    const holes = (text: string) => (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort().join();
    for (const [code, own] of Object.entries(LANGUAGE_ENTRIES)) {
      if (code === "en") continue;
      expect(Object.keys(own).sort(), code).toEqual([...keys].sort());
      for (const key of keys) expect(holes(own[key] ?? ""), `${code} ${key}`).toBe(holes(key));
    }
  });

  it("types the keys, so a misspelt one does not compile", () => {
    const t: TranslateFn = (key, params) => translate("en", key, params);
    // @ts-expect-error "Setings" is not a translation key
    expect(t("Setings")).toBe("Setings");
    expect(t("Settings")).toBe("Settings");
  });

  it("isolates placeholder values in right-to-left languages only", () => {
    expect(translate("ar", "Download ({sizeLabel})", { sizeLabel: "≈ 100 MB" })).toBe(
      TRANSLATIONS.ar["Download ({sizeLabel})"].replace("{sizeLabel}", "\u2068≈ 100 MB\u2069"),
    );
    expect(translate("de", "Download ({sizeLabel})", { sizeLabel: "≈ 100 MB" })).toBe(
      TRANSLATIONS.de["Download ({sizeLabel})"].replace("{sizeLabel}", "≈ 100 MB"),
    );
  });

  it("uses an entry that is present but empty", () => {
    TRANSLATIONS.fr["Empty entry"] = "";
    expect(translate("fr", "Empty entry")).toBe("");
    delete TRANSLATIONS.fr["Empty entry"];
  });

  it.each([
    [{ name: "cv.pdf", count: 1200 }, "Loaded: cv.pdf (1200 chars)"],
    [{ name: "cv.pdf" }, "Loaded: cv.pdf ( chars)"],
    [{ name: "cv.pdf", count: null }, "Loaded: cv.pdf ( chars)"],
    [{ name: "{count}", count: 0 }, "Loaded: {count} (0 chars)"],
    [undefined, "Loaded: {name} ({count} chars)"],
  ])("fills placeholders %j", (params, expected) => {
    expect(translate("en", "Loaded: {name} ({count} chars)", params)).toBe(expected);
  });
});

describe("UI languages", () => {
  it.each([
    ["fr", "fr", "ltr"],
    ["ar", "ar", "rtl"],
    ["zh-cn", "en", "ltr"],
    ["EN", "en", "ltr"],
    ["pt", "en", "ltr"],
    ["", "en", "ltr"],
    [" de", "en", "ltr"],
  ])("%j applies as %s %s", (value, code, dir) => {
    expect(normalizeUiLanguage(value)).toBe(code);
    applyUiLanguage(value);
    expect(document.documentElement.getAttribute("lang")).toBe(code);
    expect(document.documentElement.getAttribute("dir")).toBe(dir);
    expect(getUiLanguageOption(value).dir).toBe(dir);
  });
});

function Probe() {
  const { locale, setLocale, t } = useI18n();
  return (
    <button type="button" onClick={() => setLocale("ar")}>
      {locale}:{t("Start interview button")}
    </button>
  );
}

describe("I18nProvider", () => {
  it("starts from the stored language and setLocale stores, applies and announces the next", () => {
    localStorage.setItem("qv.uiLanguage", "zh-cn");
    localStorage.setItem("qv.theme", "light");
    const events: unknown[] = [];
    const onChange = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener(UI_LANGUAGE_CHANGE_EVENT, onChange);
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByRole("button").textContent).toBe("en:Start interview");
    act(() => screen.getByRole("button").click());
    window.removeEventListener(UI_LANGUAGE_CHANGE_EVENT, onChange);
    expect(screen.getByRole("button").textContent).toBe(`ar:${TRANSLATIONS.ar["Start interview button"]}`);
    expect(localStorage.getItem("qv.uiLanguage")).toBe("ar");
    expect(localStorage.getItem("qv.theme")).toBe("light");
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
    expect(events).toEqual([{ uiLanguage: "ar" }]);
  });
});
