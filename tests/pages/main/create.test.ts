import { describe, expect, it } from "vitest";
import { cameraErrorText, cameraTexts, centredCrop } from "../../../pages/main/create/use-camera";
import {
  formSummary,
  isMac,
  servedStyles,
  styleBlurb,
  styleButtonLabel,
  styleSummaryName,
  submitProblem,
} from "../../../pages/main/create/form";
import {
  clipboardPhoto,
  mayBePhoto,
  pastedPhoto,
  photoPlan,
  preparedName,
  serviceDecodes,
} from "../../../pages/main/create/photo";

const MiB = 1024 * 1024;

describe("photo preparation", () => {
  it.each([
    ["a 4000 × 3000 JPEG is shrunk", 4000, 3000, "image/jpeg", 2 * MiB, { width: 1536, height: 1152, type: "image/jpeg" }],
    ["a 3000 × 4000 photo keeps its shape", 3000, 4000, "image/jpeg", MiB, { width: 1152, height: 1536, type: "image/jpeg" }],
    ["a big PNG stays a PNG", 3072, 1001, "image/png", MiB, { width: 1536, height: 501, type: "image/png" }],
    ["a 1000 × 800 PNG of 5 MB is encoded again at its size", 1000, 800, "image/png", 5 * MiB, { width: 1000, height: 800, type: "image/png" }],
    ["a 1000 × 800 WebP of 1 MB is sent as it is", 1000, 800, "image/webp", MiB, "keep"],
    ["a JPEG just under 4 MiB at 1536 px is sent as it is", 1536, 1024, "image/jpeg", 4 * MiB - 1, "keep"],
    ["a JPEG of exactly 4 MiB is encoded again", 1536, 1024, "image/jpeg", 4 * MiB, { width: 1536, height: 1024, type: "image/jpeg" }],
    ["one pixel too long is shrunk", 1537, 10, "image/jpeg", 1000, { width: 1536, height: 10, type: "image/jpeg" }],
    ["a small GIF becomes a JPEG", 300, 200, "image/gif", 1000, { width: 300, height: 200, type: "image/jpeg" }],
    ["a big GIF becomes a smaller JPEG", 2000, 2000, "image/gif", 1000, { width: 1536, height: 1536, type: "image/jpeg" }],
    ["a HEIC that decodes becomes a JPEG", 1000, 1000, "image/heic", 1000, { width: 1000, height: 1000, type: "image/jpeg" }],
    ["a file of unknown type becomes a JPEG", 800, 600, "", 1000, { width: 800, height: 600, type: "image/jpeg" }],
    ["a sliver never rounds to nothing", 20000, 1, "image/png", 1000, { width: 1536, height: 1, type: "image/png" }],
  ])("%s", (_what, width, height, type, bytes, expected) => {
    const plan = photoPlan(width, height, type, bytes);
    if (expected === "keep") expect(plan).toEqual({ keep: true });
    else expect(plan).toMatchObject({ keep: false, ...expected, extension: expected.type === "image/png" ? ".png" : ".jpg" });
  });

  it.each([
    ["IMG_0042.HEIC", ".jpg", "IMG_0042.jpg"],
    ["cat.photo.png", ".png", "cat.photo.png"],
    ["no-extension", ".jpg", "no-extension.jpg"],
    [".png", ".png", "photo.png"],
    ["", ".jpg", "photo.jpg"],
  ])("%s is sent as %s", (source, extension, name) => {
    expect(preparedName(source, extension)).toBe(name);
  });

  const head = (text: string, ...lead: number[]) => Uint8Array.from([...lead, ...[...text].map((c) => c.charCodeAt(0))]);
  it.each([
    ["an iPhone HEIC", head("ftypheic", 0, 0, 0, 24), true],
    ["a HEIF of the general brand", head("ftypmif1", 0, 0, 0, 28), true],
    ["a HEIC burst", head("ftyphevc", 0, 0, 0, 24), true],
    ["a JPEG (a CMYK one the view cannot decode)", Uint8Array.from([0xff, 0xd8, 0xff, 0xee, 0, 14]), true],
    ["an MP4 video", head("ftypisom", 0, 0, 0, 32), false],
    ["an AVIF", head("ftypavif", 0, 0, 0, 32), false],
    ["a PNG", Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 13]), false],
    ["a HEIC cut short", head("ftyphe", 0, 0, 0, 24), false],
    ["text", head("this is not a PNG"), false],
  ])("%s is sent as it is when the view cannot decode it: %s", (_what, bytes, expected) => {
    expect(serviceDecodes(bytes)).toBe(expected);
  });

  it.each([
    ["image/png", true],
    ["image/heic", true],
    ["", true],
    ["application/pdf", false],
    ["text/plain", false],
  ])("a file of type %j may be a photo: %s", (type, may) => {
    expect(mayBePhoto({ type })).toBe(may);
  });
});

describe("a pasted photo", () => {
  const image = new File([new Uint8Array([1, 2, 3])], "clip.png", { type: "image/png" });
  const pdf = new File([new Uint8Array([1])], "a.pdf", { type: "application/pdf" });
  const paste = (files: File[], text = "") => ({ files: files as unknown as FileList, getData: () => text });
  it.each([
    ["an image file (Chromium, WebView2)", paste([pdf, image]), image],
    ["text (WebKitGTK lists no types for it, but hands its text out)", paste([], "Biscuit"), null],
    ["a file of another kind", paste([pdf]), null],
    ["nothing the page can read (WebKitGTK with an image copied)", paste([]), "clipboard"],
    ["no clipboard data at all", null, "clipboard"],
  ])("%s", (_what, data, expected) => {
    expect(pastedPhoto(data)).toBe(expected);
  });

  const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47]);
  const clipboardWith = (types: string[]) => ({
    read: async () => [{ types, getType: async (type: string) => new Blob([new Uint8Array([7])], { type }) }] as unknown as ClipboardItems,
  });
  it.each([
    ["the host's PNG", async () => png, clipboardWith(["image/jpeg"]), { name: "pasted.png", type: "image/png", size: 4 }],
    ["nothing when the host finds no image", async () => null, clipboardWith(["image/png"]), null],
    ["the page's own reading without the host's command", async () => Promise.reject(new Error("unknown command")), clipboardWith(["text/plain", "image/png"]), { name: "pasted", type: "image/png", size: 1 }],
    ["nothing when neither has an image", async () => Promise.reject(new Error("unknown command")), clipboardWith(["text/plain"]), null],
    ["nothing when the page may not read it", async () => Promise.reject(new Error("unknown command")), { read: async () => Promise.reject(new Error("denied")) }, null],
  ])("reads %s", async (_what, readHost, clipboard, expected) => {
    const file = await clipboardPhoto(readHost, clipboard);
    expect(file && { name: file.name, type: file.type, size: file.size }).toEqual(expected);
  });
});

describe("the form's summary and checks", () => {
  const cases: Array<[boolean, string, string, string | null, string | null]> = [
    [false, "", "", "Add a photo, a name and a description to get started.", "Add a photo of your pet."],
    [false, "Pip", "", "Add a photo and a description to get started.", "Add a photo of your pet."],
    [false, "", "Tabby", "Add a photo and a name to get started.", "Add a photo of your pet."],
    [false, "Pip", "Tabby", "Add a photo to get started.", "Add a photo of your pet."],
    [true, "", "", "Add a name and a description to get started.", "Give your pet a name."],
    [true, "  ", "Tabby", "Add a name to get started.", "Give your pet a name."],
    [true, "Pip", " \n ", "Add a description to get started.", "Describe your pet in a few words."],
    [true, " Pip ", "Tabby", null, null],
  ];
  it.each(cases)("photo %s, name %j, description %j", (hasPhoto, name, description, summary, problem) => {
    const parts = { hasPhoto, name, description };
    const said = formSummary(parts, "plush");
    expect(said.missing ? said.text : null).toBe(summary);
    expect(submitProblem(parts)?.text ?? null).toBe(problem);
  });

  it("names the pet, the style and the service's time once nothing is missing; a style without a built-in label by its id", () => {
    expect(formSummary({ hasPhoto: true, name: " Pip ", description: "x" }, "toy3d", 5)).toEqual({
      missing: false,
      name: "Pip",
      rest: " · 3D Toy style · 10 animations · a few seconds",
    });
    expect(formSummary({ hasPhoto: true, name: "Pip", description: "x" }, "watercolour", 180)).toMatchObject({
      rest: " · watercolour style · 10 animations · about 3 min",
    });
    // No time is named before the service has said.
    expect(formSummary({ hasPhoto: true, name: "Pip", description: "x" }, "pixel")).toMatchObject({
      rest: " · Pixel style · 10 animations",
    });
  });

  it("moves the focus to the name only for a missing name", () => {
    expect(submitProblem({ hasPhoto: true, name: "", description: "" })?.focusName).toBe(true);
    expect(submitProblem({ hasPhoto: false, name: "", description: "" })?.focusName).toBeUndefined();
  });
});

describe("styles", () => {
  it.each([
    [{ styles: [{ id: "sticker", label: "Stickers!" }, { id: "ink", label: "Ink" }] }, ["sticker", "ink"]],
    [{ styles: [] }, null],
    [{ styles: [{ id: "", label: "x" }, { label: "no id" }, 3] }, null],
    [{}, null],
    [null, null],
  ])("the meta answer %j gives %j", (meta, ids) => {
    expect(servedStyles(meta)?.map((s) => s.id) ?? null).toEqual(ids);
  });

  it("shows built-in labels and blurbs for the built-in ids, the service's label otherwise", () => {
    expect(styleButtonLabel({ id: "sticker", label: "Stickers!" })).toBe("Sticker");
    expect(styleButtonLabel({ id: "ink", label: "Ink" })).toBe("Ink");
    expect([styleBlurb("pixel"), styleBlurb("toy3d"), styleBlurb("ink")]).toEqual(["crisp retro sprite", "glossy vinyl figure", ""]);
    expect(styleSummaryName("plush")).toBe("Plush");
  });

  it("tells a Mac by its platform name", () => {
    expect([isMac("MacIntel"), isMac("Linux x86_64"), isMac("Win32")]).toEqual([true, false, false]);
  });
});

describe("the camera", () => {
  it.each([
    ["a wide frame in a square box", 1920, 1080, 500, 500, { x: 420, y: 0, width: 1080, height: 1080 }],
    ["a wide frame in a wider box", 640, 480, 1000, 500, { x: 0, y: 80, width: 640, height: 320 }],
    ["a box of the frame's shape", 1280, 720, 640, 360, { x: 0, y: 0, width: 1280, height: 720 }],
    ["a box without a size", 640, 480, 0, 0, { x: 0, y: 0, width: 640, height: 480 }],
  ])("takes the largest centred part: %s", (_what, fw, fh, bw, bh, crop) => {
    expect(centredCrop(fw, fh, bw, bh)).toEqual(crop);
  });

  it.each([
    ["NotAllowedError", cameraTexts.denied],
    ["SecurityError", cameraTexts.denied],
    ["NotFoundError", cameraTexts.missing],
    ["NotReadableError", cameraTexts.failed],
    ["AbortError", cameraTexts.failed],
    [undefined, cameraTexts.failed],
  ])("explains %s", (name, text) => {
    expect(cameraErrorText(name ? new DOMException("x", name) : "odd")).toBe(text);
  });
});
