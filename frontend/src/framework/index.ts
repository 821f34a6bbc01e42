export { invoke, isDesktop, NATIVE_EVENT } from "./core";
export type { Internals, NativeEventDetail } from "./core";
export { listen } from "./event";
export type { Event, EventCallback, UnlistenFn } from "./event";
export { getVersion } from "./app";
export { open } from "./shell";
export { AppWindow, getCurrentWindow, getAllWindows, getWindow, DRAG_REGION_ATTR } from "./window";
export type { Monitor, PhysicalSize } from "./window";
export { command, listenTo, COMMAND_NAMES, EVENT_NAMES } from "./commands";
export type {
  AsrMode,
  AsrPath,
  AsrStatus,
  AudioPcmPayload,
  AudioSource,
  CapabilityReport,
  CapturedScreenshot,
  CommandArgs,
  CommandName,
  CommandResult,
  DownloadProgress,
  EventName,
  ModelStatus,
  NativeCommands,
  NativeEvents,
  TranscriptPayload,
} from "./commands";
