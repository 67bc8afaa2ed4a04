// Text of requests and replies: query strings, and the file names of downloads and uploads.
export type QueryValue = string | number | boolean | null | undefined;

export function withQuery(path: string, query?: Record<string, QueryValue | QueryValue[]>): string {
  if (!query) return path;
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    for (const v of Array.isArray(value) ? value : [value]) {
      if (v === null || v === undefined || v === '') continue;
      params.append(key, String(v));
    }
  }
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

export function filenameFromContentDisposition(header: string | null | undefined): string | null {
  if (!header) return null;
  const extended = /filename\*\s*=\s*[^']*'[^']*'("([^"]*)"|[^;\s]*)/i.exec(header);
  if (extended) {
    const raw = (extended[2] ?? extended[1] ?? '').trim();
    if (raw) {
      try {
        const decoded = decodeURIComponent(raw).trim();
        if (decoded) return decoded;
      } catch {
        return raw;
      }
    }
  }
  const quoted = /filename\s*=\s*"((?:[^"\\]|\\.)*)"/i.exec(header);
  if (quoted) {
    const value = quoted[1]!.replace(/\\(.)/g, '$1').trim();
    if (value) return value;
  }
  const bare = /filename\s*=\s*([^;\s]+)/i.exec(header);
  if (bare) {
    const value = bare[1]!.replace(/^["']|["']$/g, '').trim();
    if (value) return value;
  }
  return null;
}

export function uploadFilenameHeader(name: string): string {
  const clean = name.replace(/[\r\n]/g, '').trim();
  if (!clean) return 'upload.xlsx';
  return /^[ -~]*$/.test(clean) ? clean : encodeURIComponent(clean);
}
