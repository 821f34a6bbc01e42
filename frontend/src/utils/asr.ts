// Bridge to the native speech recognition: mode, status, path selection,
// model download and the recognition pipeline, with their events. Outside the
// desktop shell (a plain browser) it calls nothing and answers "cloud".
import {
  command,
  isDesktop,
  listenTo,
  type AsrMode,
  type AsrPath,
  type AsrStatus,
  type DownloadProgress,
  type ModelStatus,
  type TranscriptPayload,
  type UnlistenFn,
} from "../framework";
import { readItem } from "./storage";

export type { AsrMode, AsrPath, AsrStatus, DownloadProgress, ModelStatus, TranscriptPayload };

/** Local-storage key of the recognition mode; written by nothing in the front end. */
export const ASR_MODE_KEY = "asr.mode";

const noop: UnlistenFn = () => {};

/** The stored recognition mode; "auto" when absent or unreadable. */
export function getMode(): AsrMode {
  return (readItem(ASR_MODE_KEY) || "auto") as AsrMode;
}

async function pushMode(): Promise<void> {
  try {
    await command("asr_set_mode", { mode: getMode() });
  } catch {
    // the native side keeps its current mode
  }
}

export async function getStatus(): Promise<AsrStatus> {
  if (!isDesktop()) return { mode: "cloud", capable: false, models: [] };
  await pushMode();
  return command("asr_status");
}

/**
 * A model recognition can run on: its files and the voice-activity model
 * both on disk. The model alone (the voice model's fetch failed) is not
 * ready and is offered for download again.
 */
export function modelReady(m: ModelStatus): boolean {
  return m.downloaded && m.vad_downloaded;
}

export async function selectPath(language: string): Promise<AsrPath> {
  if (!isDesktop()) return "cloud";
  await pushMode();
  return command("asr_select_path", { language });
}

export async function downloadModel(language: string): Promise<void> {
  if (!isDesktop()) throw new Error("downloads only available in desktop app");
  await command("asr_download_model", { language });
}

export async function onDownloadProgress(handler: (p: DownloadProgress) => void): Promise<UnlistenFn> {
  if (!isDesktop()) return noop;
  return listenTo("asr-download-progress", handler);
}

export async function startPipeline(language: string): Promise<void> {
  if (!isDesktop()) throw new Error("pipeline only available in desktop app");
  await command("asr_pipeline_start", { language });
}

export async function stopPipeline(): Promise<void> {
  if (!isDesktop()) return;
  try {
    await command("asr_pipeline_stop");
  } catch (e) {
    console.warn("[asr] stopPipeline failed:", e);
  }
}

export async function onTranscript(handler: (p: TranscriptPayload) => void): Promise<UnlistenFn> {
  if (!isDesktop()) return noop;
  return listenTo("asr-transcript", handler);
}
