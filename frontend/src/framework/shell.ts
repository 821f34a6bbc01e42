import { invoke } from "./core";

/** Opens an http(s), mailto or tel address with the system's default handler. */
export function open(url: string): Promise<void> {
  return invoke<void>("plugin:shell|open", { path: url });
}
