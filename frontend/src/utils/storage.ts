// Guarded access to the web view's local storage. Storage can throw on any
// access (turned off, full, or denied to the page), so nothing outside this
// module touches it directly: a failed read counts as an absent key and a
// failed write is reported to the caller, never thrown.

/** Shown where a write that matters (the sign-in, an interview's set-up) failed. */
export const STORAGE_WRITE_ERROR =
  "Could not save on this computer: the app's storage is full or turned off.";

function storage(): Storage {
  const found = window.localStorage;
  if (!found) throw new Error("local storage is unavailable");
  return found;
}

/** The stored text, or null when the key is absent or storage cannot be read. */
export function readItem(key: string): string | null {
  try {
    return storage().getItem(key);
  } catch {
    return null;
  }
}

/** Stores a text; false when storage refused it. */
export function writeItem(key: string, value: string): boolean {
  try {
    storage().setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Removes a key; false when storage refused. */
export function removeItem(key: string): boolean {
  try {
    storage().removeItem(key);
    return true;
  } catch {
    return false;
  }
}

/** True when storage can be read at all; without it no sign-in can be kept. */
export function storageReadable(): boolean {
  try {
    storage().getItem("qv.onboarded");
    return true;
  } catch {
    return false;
  }
}
