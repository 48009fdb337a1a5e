import { saveSound } from "../../shared/commands";
import type { CustomSound, SoundEventKey } from "../../shared/settings";

const soundExtensions = ["mp3", "wav", "m4a", "aac", "ogg", "oga", "flac"];
/** 3 MiB. */
const maxSoundBytes = 3145728;
const maxSoundNameLength = 40;
export const soundFileAccept = "audio/*,.mp3,.wav,.m4a,.aac,.ogg,.oga,.flac";
const wrongExtensionText = "Pick an MP3, WAV, M4A, OGG, or FLAC file.";
const tooLargeText = "Pick a sound file under 3 MB.";

/** The file name's extension and the name without it ("" and the whole name when there is no dot). */
export function splitFileName(fileName: string): { base: string; extension: string } {
  const dot = fileName.lastIndexOf(".");
  if (dot < 0) return { base: fileName, extension: "" };
  return { base: fileName.slice(0, dot), extension: fileName.slice(dot + 1) };
}

/**
 * Stores the user's sound file for a sound event (for one pet when `petId` is given) through the host. Checks the
 * extension and size before anything is sent. Answers the stored path and the display name.
 */
export async function importSoundFile(key: SoundEventKey, file: File, petId?: string): Promise<CustomSound> {
  const { base, extension } = splitFileName(file.name);
  const ext = extension.toLowerCase();
  if (!soundExtensions.includes(ext)) throw new Error(wrongExtensionText);
  if (file.size > maxSoundBytes) throw new Error(tooLargeText);
  const path = await saveSound(file, key, ext, petId);
  return { path, name: base.slice(0, maxSoundNameLength) || "Sound" };
}
