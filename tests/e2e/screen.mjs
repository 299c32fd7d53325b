// What the window shows, as pixels: for things drawn on a canvas, which have no elements to find.
import { inflateSync } from "node:zlib";

/** Decodes an 8-bit, non-interlaced RGB or RGBA PNG into { width, height, rgba }. */
export function decodePng(png) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (pos < png.length) {
    const length = png.readUInt32BE(pos);
    const type = png.toString("latin1", pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) throw new Error(`unsupported PNG (depth ${depth}, colour ${colour})`);
      channels = colour === 6 ? 4 : 3;
    } else if (type === "IDAT") idat.push(body);
    else if (type === "IEND") break;
    pos += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let v = src[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = v & 255;
    }
  }
  const rgba = Buffer.alloc(width * height * 4, 255);
  for (let p = 0; p < width * height; p++) for (let k = 0; k < channels; k++) rgba[p * 4 + k] = rows[p * channels + k];
  return { width, height, rgba };
}

/** The window's pixels now. */
export async function screenshot(driver) {
  return decodePng(Buffer.from(await driver.takeScreenshot(), "base64"));
}

/**
 * The centres of the connected patches of pixels inside `rect` ({left, top, width, height} in
 * screenshot pixels) for which `match(r, g, b)` holds, largest first.
 */
export function spots(img, rect, match) {
  const x0 = Math.max(0, Math.floor(rect.left));
  const y0 = Math.max(0, Math.floor(rect.top));
  const x1 = Math.min(img.width, Math.ceil(rect.left + rect.width));
  const y1 = Math.min(img.height, Math.ceil(rect.top + rect.height));
  const hit = (x, y) => {
    const i = (y * img.width + x) * 4;
    return match(img.rgba[i], img.rgba[i + 1], img.rgba[i + 2]);
  };
  const seen = new Set();
  const found = [];
  for (let y = y0; y < y1; y++)
    for (let x = x0; x < x1; x++) {
      if (seen.has(y * img.width + x) || !hit(x, y)) continue;
      let sx = 0;
      let sy = 0;
      let count = 0;
      const stack = [[x, y]];
      seen.add(y * img.width + x);
      while (stack.length) {
        const [px, py] = stack.pop();
        sx += px;
        sy += py;
        count++;
        for (let dy = -1; dy <= 1; dy++)
          for (let dx = -1; dx <= 1; dx++) {
            const qx = px + dx;
            const qy = py + dy;
            if (qx < x0 || qy < y0 || qx >= x1 || qy >= y1 || seen.has(qy * img.width + qx) || !hit(qx, qy)) continue;
            seen.add(qy * img.width + qx);
            stack.push([qx, qy]);
          }
      }
      found.push({ x: sx / count + 0.5, y: sy / count + 0.5, size: count });
    }
  return found.sort((a, b) => b.size - a.size);
}
