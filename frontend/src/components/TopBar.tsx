// Top bar of the signed-in pages: the brand, the interface-language menu and
// the page's own actions on the right.
import { useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { DRAG_REGION_ATTR } from "../framework";
import { useI18n } from "../i18n/i18n";
import { getUiLanguageOption, UI_LANGUAGE_OPTIONS } from "../i18n/uiLanguages";
import { IconChevronDown, IconGlobe } from "./Icons";

export function LanguageSwitcher() {
  const { locale, setLocale, t } = useI18n();
  const [open, setOpen] = useState(false);
  const wrapRef = useRef<HTMLDivElement>(null);
  const current = getUiLanguageOption(locale);

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: MouseEvent) => {
      if (wrapRef.current && !wrapRef.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <div className="qv-language-wrap" ref={wrapRef}>
      <button
        type="button"
        className={open ? "qv-language-button open" : "qv-language-button"}
        title={t("App language")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <IconGlobe size={14} />
        <span>{current.shortLabel}</span>
        <IconChevronDown size={13} className="caret" />
      </button>
      {open && (
        <div className="qv-language-menu" role="menu" aria-label={t("App language")}>
          {UI_LANGUAGE_OPTIONS.map((o) => {
            const active = o.value === current.value;
            return (
              <button
                key={o.value}
                type="button"
                role="menuitemradio"
                aria-checked={active}
                className={active ? "active" : undefined}
                onClick={() => {
                  setLocale(o.value);
                  setOpen(false);
                }}
              >
                <span>{o.label}</span>
                <span className="code">{o.shortLabel}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function TopBar({ right }: { right?: ReactNode }) {
  return (
    // The bar moves the window; its children (buttons, menu) do not.
    <header className="qv-topbar" {...{ [DRAG_REGION_ATTR]: "" }}>
      <span className="brand">Quorvel</span>
      <LanguageSwitcher />
      {right}
    </header>
  );
}

export default TopBar;
