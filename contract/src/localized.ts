// Localized texts as the services send them: an English and a Chinese version, either possibly
// missing. Some fields may also come as a plain text; the interface reads both through one helper.
import { z } from 'zod';

export const localizedSchema = z.object({
  en: z.string().nullish(),
  zh: z.string().nullish(),
});
export type Localized = z.infer<typeof localizedSchema>;

/** A name or value that the service may give as a plain text or as a localized text. */
export const textOrLocalizedSchema = z.union([z.string(), localizedSchema]);
export type TextOrLocalized = z.infer<typeof textOrLocalizedSchema>;

/** A map of an option's value to its localized name. */
export const valueNamesSchema = z.record(z.string(), textOrLocalizedSchema);
export type ValueNames = z.infer<typeof valueNamesSchema>;

/** Any JSON object. */
export const jsonObjectSchema = z.record(z.string(), z.unknown());
export type JsonObject = z.infer<typeof jsonObjectSchema>;
