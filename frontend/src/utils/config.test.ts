import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CONFIG_KEYS, clearSession, getUser, loadConfig, saveConfig } from "./config";

const ALL_KEYS = [
  "qv.token",
  "qv.refreshToken",
  "qv.user",
  "qv.email",
  "qv.interviewId",
  "qv.uiLanguage",
  "qv.language",
  "qv.company",
  "qv.candidateName",
  "qv.jobTitle",
  "qv.jobDescription",
  "qv.resumeText",
  "qv.resumeName",
  "qv.rememberResume",
  "qv.interviewType",
  "qv.onboarded",
  "qv.theme",
];

beforeEach(() => localStorage.clear());

describe("loadConfig", () => {
  it("gives the defaults on empty storage", () => {
    const cfg = loadConfig();
    expect(cfg).toMatchObject({
      token: "",
      email: "",
      language: "en",
      uiLanguage: "en",
      theme: "dark",
      interviewType: 0,
      rememberResume: false,
      onboarded: false,
    });
    expect(typeof cfg.apiBase).toBe("string");
    expect(typeof cfg.wsBase).toBe("string");
  });

  it.each([
    ["true", true],
    ["TRUE", false],
    ["True", false],
    ["1", false],
    ["", false],
  ])("reads onboarded %j as %s", (stored, expected) => {
    localStorage.setItem("qv.onboarded", stored);
    localStorage.setItem("qv.rememberResume", stored);
    expect(loadConfig().onboarded).toBe(expected);
    expect(loadConfig().rememberResume).toBe(expected);
  });

  it("keeps a stored empty text instead of the default and converts the type", () => {
    localStorage.setItem("qv.language", "");
    localStorage.setItem("qv.theme", "");
    localStorage.setItem("qv.interviewType", "1");
    expect(loadConfig()).toMatchObject({ language: "", theme: "", interviewType: 1 });
  });
});

describe("saveConfig", () => {
  it("writes all seventeen keys when given a complete record", () => {
    saveConfig({ ...loadConfig(), token: "t" });
    expect(Object.values(CONFIG_KEYS).sort()).toEqual([...ALL_KEYS].sort());
    for (const key of ALL_KEYS) expect(localStorage.getItem(key), key).not.toBeNull();
    expect(localStorage.getItem("qv.rememberResume")).toBe("false");
    expect(localStorage.getItem("qv.interviewType")).toBe("0");
    expect(localStorage.getItem("qv.token")).toBe("t");
    expect(localStorage.getItem("apiBase")).toBeNull();
  });

  it("leaves fields that the record does not define untouched", () => {
    localStorage.setItem("qv.email", "kept@x.y");
    saveConfig({ onboarded: true, interviewType: 1 });
    expect(localStorage.getItem("qv.email")).toBe("kept@x.y");
    expect(localStorage.getItem("qv.onboarded")).toBe("true");
    expect(localStorage.getItem("qv.interviewType")).toBe("1");
    expect(localStorage.length).toBe(3);
  });
});

describe("clearSession", () => {
  it("removes the fourteen session keys and keeps the preferences", () => {
    saveConfig({
      ...loadConfig(),
      token: "t",
      email: "a@b.c",
      onboarded: true,
      theme: "light",
      uiLanguage: "ar",
    });
    localStorage.setItem("asr.mode", "local");
    localStorage.setItem("qv.update.dismissedVersion", '{"version":"1.4.0","dismissedAt":1}');
    clearSession();
    const left = Object.keys({ ...localStorage }).sort();
    expect(left).toEqual([
      "asr.mode",
      "qv.onboarded",
      "qv.theme",
      "qv.uiLanguage",
      "qv.update.dismissedVersion",
    ]);
    expect(loadConfig()).toMatchObject({
      token: "",
      email: "",
      onboarded: true,
      theme: "light",
      uiLanguage: "ar",
    });
  });
});

describe("getUser", () => {
  it.each([
    ["absent", null, null],
    ["empty", "", null],
    ["not JSON", "{oops", null],
    ["a record", '{"email":"a@b.c"}', { email: "a@b.c" }],
  ])("reads %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("qv.user", stored);
    expect(getUser()).toEqual(expected);
  });
});

describe("storage that throws", () => {
  afterEach(() => vi.restoreAllMocks());

  it("reads defaults and reports a refused save, without throwing", () => {
    localStorage.setItem("qv.theme", "light");
    const refuse = () => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    };
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(refuse);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(refuse);
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(refuse);
    expect(loadConfig()).toMatchObject({ token: "", theme: "dark", onboarded: false });
    expect(getUser()).toBeNull();
    expect(saveConfig({ ...loadConfig(), token: "t" })).toBe(false);
    expect(() => clearSession()).not.toThrow();
  });

  it("reports a save that storage took", () => {
    expect(saveConfig({ theme: "light" })).toBe(true);
  });
});
