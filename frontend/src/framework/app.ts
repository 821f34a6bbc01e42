import { invoke } from "./core";

/** The application's version, as built into the native program. */
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
