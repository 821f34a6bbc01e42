// Theme choice ("dark", "light" or "system") applied as the root element's
// data-theme attribute, on which the style sheet's two palettes hang.

export type ThemeChoice = "dark" | "light" | "system";
export type ResolvedTheme = "dark" | "light";

const LIGHT_QUERY = "(prefers-color-scheme: light)";

export function normalizeTheme(value: unknown): ThemeChoice {
  return value === "dark" || value === "light" || value === "system" ? value : "dark";
}

function lightQuery(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  return window.matchMedia(LIGHT_QUERY);
}

export function getSystemTheme(): ResolvedTheme {
  return lightQuery()?.matches ? "light" : "dark";
}

export function resolveTheme(choice: unknown): ResolvedTheme {
  const theme = normalizeTheme(choice);
  return theme === "system" ? getSystemTheme() : theme;
}

export function applyTheme(choice: unknown): ResolvedTheme {
  const resolved = resolveTheme(choice);
  if (typeof document === "undefined") return "dark";
  const root = document.documentElement;
  root.setAttribute("data-theme", resolved);
  root.style.colorScheme = resolved;
  return resolved;
}

/** While the choice is "system", reports each change of the system preference. */
export function subscribeToSystemTheme(
  choice: unknown,
  onChange: (theme: ResolvedTheme) => void,
): () => void {
  if (normalizeTheme(choice) !== "system") return () => {};
  const mq = lightQuery();
  if (!mq) return () => {};
  const handler = (e: MediaQueryListEvent) => onChange(e.matches ? "light" : "dark");
  if (typeof mq.addEventListener === "function") {
    mq.addEventListener("change", handler);
    return () => mq.removeEventListener("change", handler);
  }
  mq.addListener(handler);
  return () => mq.removeListener(handler);
}
