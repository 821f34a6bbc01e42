export { invoke, isDesktop, NATIVE_EVENT } from "./core";
export type { Internals, NativeEventDetail } from "./core";
export { listen } from "./event";
export type { Event, EventCallback, UnlistenFn } from "./event";
export { getVersion } from "./app";
export { open } from "./shell";
export { AppWindow, getCurrentWindow, getAllWindows, getWindow, DRAG_REGION_ATTR } from "./window";
export type { Monitor, PhysicalSize } from "./window";
