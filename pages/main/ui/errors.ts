/** The text shown for a failure: an error object's message, anything else (the host's error strings) as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
