// The one place where a thrown value becomes the text a page shows. The REST
// client (api.ts) already throws an ApiError whose message is short and
// readable (the backend's detail, or the status and its reason, never a raw
// body), and native commands reject with their own error text (a string), so
// both are shown as they are; anything else is converted; nothing for null.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return e == null ? "" : String(e);
}
