// Small helpers the record and case pages share: file bytes, sizes, localized values, key names
// and the paste shortcut.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { isChineseLanguage } from '../../i18n/i18n';

export function formatByteSize(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

export function readFileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('Failed to read file'));
    reader.readAsArrayBuffer(file);
  });
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(binary);
}

export interface Localized {
  en?: string | null;
  zh?: string | null;
}

export function localizedValues(language: string, fallback: string) {
  const chinese = isChineseLanguage(language);
  return {
    of: (x: Localized | null | undefined) => (chinese && x?.zh ? x.zh : x?.en || fallback),
    en: (x: Localized | null | undefined) => x?.en || fallback,
    value: (key: string, valueNames: Record<string, Localized> | null | undefined) => valueNames?.[key]?.en || key,
    bool: (b: boolean) => (b ? 'Yes' : 'No'),
    list: (items: string[]) => new Intl.ListFormat(chinese ? 'zh' : 'en', { type: 'conjunction' }).format(items),
  };
}

/** localizedValues in the interface's language, with "common.unnamed" as the fallback. */
export function useLocalizedValues() {
  const { t, i18n } = useTranslation();
  const fallback = t('common.unnamed');
  const language = i18n.language || 'en';
  return useMemo(() => localizedValues(language, fallback), [language, fallback]);
}

type Field = { value_names?: Record<string, Localized> };
type Descriptor = { correct?: { fields?: Field[] | Record<string, Field> }; create?: { fields?: Field[] | Record<string, Field> } };

export function allValueNames(descriptor: Descriptor | null | undefined): Record<string, Localized> {
  const merged: Record<string, Localized> = {};
  for (const part of [descriptor?.correct, descriptor?.create]) {
    const fields = part?.fields;
    for (const field of Array.isArray(fields) ? fields : Object.values(fields ?? {})) Object.assign(merged, field.value_names ?? {});
  }
  return merged;
}

export function humanizeKey(key: string): string {
  const text = key.replace(/_/g, ' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function isMacPlatform(): boolean {
  const nav = typeof navigator === 'undefined' ? null : navigator;
  const text = nav?.platform || nav?.userAgent || '';
  return /mac|iphone|ipad/i.test(text);
}

export const pasteShortcutLabel = () => (isMacPlatform() ? '⌘V' : 'Ctrl+V');
