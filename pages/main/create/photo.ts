// Photo preparation: a photo is shrunk in the page to at most 1536 px on its longer side before it is sent, and
// a file that already qualifies is sent as it is, without being encoded again. A photo the web view cannot decode
// but the service can (HEIC, a JPEG in CMYK) is sent as it is too: the service keeps the same limits itself.

import { readClipboardImage } from "../../shared/commands";

/** The longest side a prepared photo may have, in pixels. */
const maxPhotoSide = 1536;
/** A photo passed on unchanged must be smaller than this many bytes (4 MiB). */
const maxUnchangedBytes = 4194304;
/** JPEG quality of a photo that had to be encoded again. */
const photoJpegQuality = 0.9;

const passedOnTypes = new Set(["image/png", "image/jpeg", "image/webp"]);

type PhotoPlan =
  | { keep: true }
  | { keep: false; width: number; height: number; type: "image/png" | "image/jpeg"; extension: ".png" | ".jpg" };

/** What to do with a decoded photo of `width` × `height` pixels, of MIME `type` and `bytes` long. */
export function photoPlan(width: number, height: number, type: string, bytes: number): PhotoPlan {
  const factor = Math.min(1, maxPhotoSide / Math.max(width, height));
  if (factor === 1 && passedOnTypes.has(type) && bytes < maxUnchangedBytes) return { keep: true };
  const png = type === "image/png";
  return {
    keep: false,
    width: Math.max(1, Math.round(width * factor)),
    height: Math.max(1, Math.round(height * factor)),
    type: png ? "image/png" : "image/jpeg",
    extension: png ? ".png" : ".jpg",
  };
}

/** The name of a re-encoded photo: the source's name without its last extension ("photo" if nothing is left). */
export function preparedName(sourceName: string, extension: string): string {
  const dot = sourceName.lastIndexOf(".");
  const stem = dot === -1 ? sourceName : sourceName.slice(0, dot);
  return (stem === "" ? "photo" : stem) + extension;
}

/** Whether a file may be taken in as a photo: an unknown (empty) type is given a try. */
export function mayBePhoto(file: Pick<File, "type">): boolean {
  return file.type === "" || file.type.startsWith("image/");
}

/**
 * What a paste brings for the photo: the image file it carries; "clipboard" when it carries nothing a page can
 * read (WebKitGTK hands pages no image from the clipboard, and lists no types even for text, so the clipboard
 * itself is asked); null for text and files of other kinds, which go where they were pasted.
 */
export function pastedPhoto(data: Pick<DataTransfer, "files" | "getData"> | null): File | "clipboard" | null {
  if (!data) return "clipboard";
  const files = [...data.files];
  const image = files.find((file) => file.type.startsWith("image/"));
  if (image) return image;
  return files.length > 0 || data.getData("text/plain") !== "" ? null : "clipboard";
}

/**
 * The image on the system clipboard: the host's reading of it (PNG, whatever the type offered), else the
 * asynchronous Clipboard API's first image (WebKitGTK's knows PNG only); null when it holds none.
 */
export async function clipboardPhoto(
  readHost: () => Promise<unknown> = readClipboardImage,
  clipboard: Pick<Clipboard, "read"> | undefined = navigator.clipboard,
): Promise<File | null> {
  try {
    const bytes = await readHost();
    if (bytes instanceof Uint8Array && bytes.length > 0) {
      return new File([new Uint8Array(bytes)], "pasted.png", { type: "image/png" });
    }
    if (bytes === null) return null;
  } catch {
    // a host without the command: the page asks the clipboard itself
  }
  if (!clipboard?.read) return null;
  try {
    for (const item of await clipboard.read()) {
      const type = item.types.find((kind) => kind.startsWith("image/"));
      if (type) return new File([await item.getType(type)], "pasted", { type });
    }
  } catch {
    // refused or emptied meanwhile: nothing was pasted
  }
  return null;
}

/** A HEIF's brands (ISO base media files whose `ftyp` box names them): HEIC photos, still or in a burst. */
const heifBrands = new Set(["heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"]);

/** Whether a file beginning with `head` (its first 12 bytes or more) is a HEIF or JPEG, which the service decodes. */
export function serviceDecodes(head: Uint8Array): boolean {
  if (head.length >= 3 && head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff) return true;
  if (head.length < 12) return false;
  const text = String.fromCharCode(...head.subarray(4, 12));
  return text.slice(0, 4) === "ftyp" && heifBrands.has(text.slice(4));
}

/** A photo ready to send; `shown` is false for one the web view cannot decode, which has no preview. */
export interface PreparedPhoto {
  file: File;
  shown: boolean;
}

function decode(file: File): Promise<HTMLImageElement> {
  const address = URL.createObjectURL(file);
  const image = new Image();
  image.decoding = "async";
  return new Promise<HTMLImageElement>((resolve, reject) => {
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("the photo did not decode"));
    image.src = address;
  }).finally(() => URL.revokeObjectURL(address));
}

function encode(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("the photo did not encode"))), type, quality),
  );
}

/**
 * The photo to send for `file`: the file itself when it qualifies or when only the service can decode it, else a
 * smaller or re-encoded copy. Fails when the file decodes nowhere to an image with a size, or the copy cannot be
 * encoded.
 */
export async function preparePhoto(file: File): Promise<PreparedPhoto> {
  let image: HTMLImageElement;
  try {
    image = await decode(file);
  } catch (failure) {
    const head = new Uint8Array(await file.slice(0, 12).arrayBuffer());
    if (serviceDecodes(head)) return { file, shown: false };
    throw failure;
  }
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  if (!width || !height) throw new Error("the photo has no size");
  const plan = photoPlan(width, height, file.type, file.size);
  if (plan.keep) return { file, shown: true };
  const canvas = document.createElement("canvas");
  canvas.width = plan.width;
  canvas.height = plan.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no canvas to draw the photo on");
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  // JPEG has no transparency: see-through parts of a GIF or WebP become white rather than black.
  if (plan.type === "image/jpeg") {
    context.fillStyle = "#fff";
    context.fillRect(0, 0, plan.width, plan.height);
  }
  context.drawImage(image, 0, 0, plan.width, plan.height);
  const blob = await encode(canvas, plan.type, photoJpegQuality);
  return { file: new File([blob], preparedName(file.name, plan.extension), { type: plan.type }), shown: true };
}
