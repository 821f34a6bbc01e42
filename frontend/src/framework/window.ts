import { internals, invoke } from "./core";

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface Monitor {
  name: string | null;
  /** Physical pixels. */
  size: PhysicalSize;
  position: { x: number; y: number };
  scaleFactor: number;
}

/**
 * Attribute that marks an element as the window's drag region: a press on the
 * element's own surface moves the window. What it holds never starts a drag
 * (mark it `app-region: no-drag` for engines that report that property).
 */
export const DRAG_REGION_ATTR = "data-qv-drag-region";

/** A native window, addressed by its label. Operations run on the native side. */
export class AppWindow {
  constructor(readonly label: string) {}

  private call<T = void>(cmd: string, extra: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${cmd}`, { label: this.label, ...extra });
  }
  show() {
    return this.call("show");
  }
  hide() {
    return this.call("hide");
  }
  setFocus() {
    return this.call("set_focus");
  }
  center() {
    return this.call("center");
  }
  /** Logical pixels. */
  setSize(width: number, height: number) {
    return this.call("set_size", { width, height });
  }
  setAlwaysOnTop(alwaysOnTop: boolean) {
    return this.call("set_always_on_top", { value: alwaysOnTop });
  }
  startDragging() {
    return this.call("start_dragging");
  }
  toggleMaximize() {
    return this.call("internal_toggle_maximize");
  }
  currentMonitor() {
    return this.call<Monitor | null>("current_monitor");
  }
  close() {
    return this.call("close");
  }
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow(internals().label);
}

export async function getAllWindows(): Promise<AppWindow[]> {
  const labels = await invoke<string[]>("plugin:window|get_all_windows");
  return labels.map((l) => new AppWindow(l));
}

export async function getWindow(label: string): Promise<AppWindow | null> {
  const all = await getAllWindows();
  return all.find((w) => w.label === label) ?? null;
}
