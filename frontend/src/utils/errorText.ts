// The text of a thrown value: an Error's message, a string as it is (native
// commands reject with strings), anything else converted; nothing for null.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return e == null ? "" : String(e);
}
