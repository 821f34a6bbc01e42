// One on-device model download, as the session wizard and Settings run it:
// listen to the native progress events for that language, download, stop
// listening and drop the progress when it ends, successfully or not.
import { useCallback, useEffect, useRef, useState } from "react";
import * as asr from "../utils/asr";
import { errorText } from "../utils/errorText";

export type DownloadResult = { ok: true } | { ok: false; error: string };

export interface ModelDownload {
  /** The language being downloaded, or null. */
  downloading: string | null;
  /** The latest progress event of that language, or null. */
  progress: asr.DownloadProgress | null;
  /** Downloads a model; settles with the outcome, never rejects. */
  download: (language: string) => Promise<DownloadResult>;
}

export function useModelDownload(): ModelDownload {
  const [downloading, setDownloading] = useState<string | null>(null);
  const [progress, setProgress] = useState<asr.DownloadProgress | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const download = useCallback(async (language: string): Promise<DownloadResult> => {
    setDownloading(language);
    setProgress(null);
    let stopListening: (() => void) | null = null;
    let result: DownloadResult;
    try {
      stopListening = await asr.onDownloadProgress((p) => {
        if (p.language === language && mounted.current) setProgress(p);
      });
      await asr.downloadModel(language);
      result = { ok: true };
    } catch (e) {
      result = { ok: false, error: errorText(e) };
    } finally {
      stopListening?.();
    }
    if (mounted.current) {
      setProgress(null);
      setDownloading(null);
    }
    return result;
  }, []);

  return { downloading, progress, download };
}
