import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n/i18n";
import { TopBar } from "./TopBar";

afterEach(cleanup);

beforeEach(() => localStorage.clear());

function renderBar() {
  render(
    <I18nProvider>
      <div data-testid="outside">page</div>
      <TopBar right={<button type="button">Back</button>} />
    </I18nProvider>,
  );
  return screen.getByRole("button", { name: "EN" });
}

describe("language menu", () => {
  it("closes on a press outside and on Escape, not on a press inside", () => {
    const button = renderBar();
    act(() => button.click());
    const menu = screen.getByRole("menu", { name: "App language" });
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(button.className).toBe("qv-language-button open");
    fireEvent.mouseDown(menu);
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.mouseDown(screen.getByTestId("outside"));
    expect(screen.queryByRole("menu")).toBeNull();
    act(() => button.click());
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("lists the ten languages with the current one checked, and switches", () => {
    const button = renderBar();
    act(() => button.click());
    const items = screen.getAllByRole("menuitemradio");
    expect(items.map((i) => i.textContent)).toEqual([
      "EnglishEN",
      "日本語日",
      "中文 (简体)简",
      "中文 (繁體)繁",
      "DeutschDE",
      "EspañolES",
      "العربيةAR",
      "FrançaisFR",
      "РусскийRU",
      "Tiếng ViệtVI",
    ]);
    expect(items.filter((i) => i.getAttribute("aria-checked") === "true").map((i) => i.className)).toEqual([
      "active",
    ]);
    act(() => items[4].click());
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.getByRole("button", { name: "DE" }).title).toBe("App-Sprache");
    expect(localStorage.getItem("qv.uiLanguage")).toBe("de");
  });
});
