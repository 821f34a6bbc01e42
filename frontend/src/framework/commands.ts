// The program's own native interface, in one place: the fifteen commands that
// every window may call (name, arguments, answer) and the four events that
// the native side sends to every window (name, payload). Pages and utilities
// call `command` and `listenTo`, never a raw command or event name, so a
// misspelt name or a wrong argument fails the type check.
//
// A command resolves with its JSON answer (null when it returns nothing) and
// rejects with its error text (a string). The framework's built-in commands
// ("plugin:…") stay behind the framework's own wrappers (window, event, shell,
// app).
import { invoke } from "./core";
import { listen, type UnlistenFn } from "./event";

// ---------------- Shared types ----------------

/** Recognition mode: where speech is recognised. */
export type AsrMode = "auto" | "local" | "cloud";
/** The path chosen for one session. */
export type AsrPath = "local" | "cloud";
/**
 * Audio source of a capture: the microphone, or the sound the computer plays
 * (letter case does not matter to the native side; absent or null means "system").
 */
export type AudioSource = "mic" | "microphone" | "system" | "sys" | "screen";

export interface ModelStatus {
  language: string;
  downloaded: boolean;
  /** Size of the model's folder on disk, in bytes. */
  bytes: number;
  /** Whether the voice-activity model, which every local model needs, is on disk. */
  vad_downloaded: boolean;
}

export interface AsrStatus {
  mode: AsrMode;
  capable: boolean;
  models: ModelStatus[];
}

/** The machine's capability for on-device recognition. */
export interface CapabilityReport {
  capable: boolean;
  logical_cores: number;
  total_ram_gb: number;
  free_disk_gb: number;
  os: string;
  arch: string;
  /** One text per requirement that the machine misses. */
  reasons: string[];
}

/** An interactively captured screenshot (never produced on this platform). */
export interface CapturedScreenshot {
  data_b64: string;
  mime_type?: string;
  filename?: string;
}

// ---------------- Commands ----------------

/** Every native command: its JSON arguments and its answer. */
export interface NativeCommands {
  start_audio_capture: { args: { source?: AudioSource | null }; result: null };
  stop_audio_capture: { args: Record<string, never>; result: null };
  asr_status: { args: Record<string, never>; result: AsrStatus };
  asr_set_mode: { args: { mode: AsrMode }; result: null };
  asr_select_path: { args: { language: string }; result: AsrPath };
  asr_pipeline_start: { args: { language: string }; result: null };
  asr_pipeline_stop: { args: Record<string, never>; result: null };
  asr_download_model: { args: { language: string }; result: null };
  asr_capability_check: { args: Record<string, never>; result: CapabilityReport };
  open_copilot_window: { args: Record<string, never>; result: null };
  open_stealth_test_window: { args: { stealthOn: boolean }; result: null };
  set_window_capture_excluded: { args: { label: string; excluded: boolean }; result: null };
  capture_interactive_screenshot: { args: Record<string, never>; result: CapturedScreenshot };
  start_web_auth_session: { args: { authUrl: string; callbackScheme: string }; result: string };
  apple_sign_in: { args: Record<string, never>; result: unknown };
}

export type CommandName = keyof NativeCommands;
export type CommandArgs<C extends CommandName> = NativeCommands[C]["args"];
export type CommandResult<C extends CommandName> = NativeCommands[C]["result"];

/** The fifteen command names, in the order of the native command table. */
export const COMMAND_NAMES = [
  "start_audio_capture",
  "stop_audio_capture",
  "asr_status",
  "asr_set_mode",
  "asr_select_path",
  "asr_pipeline_start",
  "asr_pipeline_stop",
  "asr_download_model",
  "asr_capability_check",
  "open_copilot_window",
  "open_stealth_test_window",
  "set_window_capture_excluded",
  "capture_interactive_screenshot",
  "start_web_auth_session",
  "apple_sign_in",
] as const satisfies readonly CommandName[];

/** Commands whose arguments may be left out entirely. */
type NoRequiredArgs<C extends CommandName> = object extends CommandArgs<C> ? C : never;

/**
 * Calls a native command. Commands without required arguments may be called
 * with the name alone.
 */
export function command<C extends NoRequiredArgs<CommandName>>(name: C): Promise<CommandResult<C>>;
export function command<C extends CommandName>(name: C, args: CommandArgs<C>): Promise<CommandResult<C>>;
export function command<C extends CommandName>(name: C, args?: CommandArgs<C>): Promise<CommandResult<C>> {
  return invoke<CommandResult<C>>(name, (args ?? {}) as Record<string, unknown>);
}

// ---------------- Events ----------------

/** One block of captured audio: 16 kHz mono 32-bit little-endian floats, Base64. */
export interface AudioPcmPayload {
  sample_rate: number;
  samples: number;
  data_b64: string;
}

/** One recognised segment. */
export interface TranscriptPayload {
  language: string;
  text: string;
}

export interface DownloadProgress {
  language: string;
  bytes_downloaded: number;
  /** 0 while the length is unknown. */
  bytes_total: number;
  stage: "downloading" | "extracting" | "done" | "error";
  message: string | null;
}

/** Every native event and its payload. */
export interface NativeEvents {
  "audio-pcm": AudioPcmPayload;
  "asr-transcript": TranscriptPayload;
  "asr-download-progress": DownloadProgress;
  /** The global shortcut was pressed; no data. */
  "screenshot-requested": null;
}

export type EventName = keyof NativeEvents;

export const EVENT_NAMES = [
  "audio-pcm",
  "asr-transcript",
  "asr-download-progress",
  "screenshot-requested",
] as const satisfies readonly EventName[];

/** Listens to a native event; resolves with a function that stops listening. */
export function listenTo<E extends EventName>(
  name: E,
  handler: (payload: NativeEvents[E]) => void,
): Promise<UnlistenFn> {
  return listen<NativeEvents[E]>(name, (e) => handler(e.payload));
}
