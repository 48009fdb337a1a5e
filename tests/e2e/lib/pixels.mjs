// Pixels of X windows and PNG files, for tests that judge what a window really holds.
//
// `WindowPixels` keeps one x_window_pixels.py helper running on the current display and reads a window's own
// pixels through it (XGetImage on the window, not on the composited screen): a few milliseconds a capture, so a
// capture can land within one frame of an animation. Pixels come as RGBA bytes, colour premultiplied by alpha,
// as a 32-bit X window holds them.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

const helperScript = join(import.meta.dirname, "x_window_pixels.py");

export class WindowPixels {
  #child;
  #buffer = Buffer.alloc(0);
  #waiting = null;
  #stderr = "";

  constructor(env) {
    this.#child = spawn("python3", [helperScript], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.#child.stdout.on("data", (chunk) => {
      this.#buffer = Buffer.concat([this.#buffer, chunk]);
      this.#deliver();
    });
    this.#child.stderr.on("data", (chunk) => {
      this.#stderr = (this.#stderr + chunk).slice(-4000);
    });
    this.#child.on("exit", (code) => {
      this.#waiting?.fail(new Error(`the pixel reader ended (${code}): ${this.#stderr}`));
      this.#waiting = null;
    });
  }

  #deliver() {
    if (!this.#waiting) return;
    const newline = this.#buffer.indexOf(10);
    if (newline < 0) return;
    const header = JSON.parse(this.#buffer.subarray(0, newline).toString());
    const size = header.bytes ?? 0;
    if (this.#buffer.length < newline + 1 + size) return;
    const raw = this.#buffer.subarray(newline + 1, newline + 1 + size);
    this.#buffer = this.#buffer.subarray(newline + 1 + size);
    const { ok } = this.#waiting;
    this.#waiting = null;
    if (header.error) return ok(header);
    const rgba = new Uint8Array(size);
    // A 32-bit ZPixmap pixel is one 0xAARRGGBB word in the server's byte order.
    const [b, g, r, a] = header.little_endian ? [0, 1, 2, 3] : [3, 2, 1, 0];
    for (let i = 0; i < size; i += 4) {
      rgba[i] = raw[i + r];
      rgba[i + 1] = raw[i + g];
      rgba[i + 2] = raw[i + b];
      rgba[i + 3] = raw[i + a];
    }
    ok({ width: header.width, height: header.height, depth: header.depth, composited: header.composited, rgba });
  }

  /**
   * The window's own pixels: `{ width, height, depth, composited, rgba }`, or `{ error }` when the window cannot
   * be read (gone, unmapped). `composited` tells whether a compositing manager runs on the screen.
   */
  capture(windowId) {
    if (this.#waiting) throw new Error("one capture at a time");
    return new Promise((ok, fail) => {
      this.#waiting = { ok, fail };
      this.#child.stdin.write(`${windowId}\n`);
    });
  }

  close() {
    this.#child.stdin.end();
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** A PNG file of straight (not premultiplied) RGBA pixels. */
export function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);   // 8 bits a channel, RGBA, deflate, filters per row, no interlace
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    rows[y * (width * 4 + 1)] = 0;   // filter: none
    rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
