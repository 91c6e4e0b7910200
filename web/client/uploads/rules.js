// Pure rules of uploads and the lightbox, testable without a page.
import { fileSizeText } from '../messages/index.js';

// The server setting max_upload_mb as a whole limit in bytes; 25 MiB when absent or not a number.
export function uploadLimitMb(settings) {
  const raw = settings ? settings.max_upload_mb : undefined;
  const n = raw === undefined || raw === null || raw === '' ? NaN : Number(raw);
  return Number.isFinite(n) && n > 0 ? n : 25;
}

export function tooLarge(size, mb) {
  return Number(size) > mb * 1024 * 1024;
}

// The message content for an upload answer: the picture path, or a file card.
export function uploadContent(answer) {
  if (answer.isImage) return answer.url;
  const name = String(answer.originalName || 'file').replace(/[\[\]()|\n]/g, '_');
  return '[file:' + name + '](' + answer.url + '|' + fileSizeText(answer.fileSize) + ')';
}

export const MIN_ZOOM = 0.2;
export const MAX_ZOOM = 5;

export function clampZoom(scale) {
  const s = Number(scale);
  if (!Number.isFinite(s)) return 1;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(s * 100) / 100));
}

export function isGifUrl(url) {
  return /\.gif($|\?)/i.test(String(url || ''));
}

// The size a large picture is reduced to (fits 3000 x 3000), or null when it fits already.
export function reducedSize(width, height, max = 3000) {
  if (!(width > max || height > max)) return null;
  const f = Math.min(max / width, max / height);
  return { width: Math.round(width * f), height: Math.round(height * f) };
}

// The file name a downloaded picture gets: the URL's last path segment, "image" when empty.
export function downloadName(url) {
  const path = String(url || '').split(/[?#]/)[0];
  const last = path.split('/').pop() || '';
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch { /* keep it raw */ }
  return name || 'image';
}
