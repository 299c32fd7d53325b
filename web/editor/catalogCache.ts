import type { CatalogEntry } from "../vault";

/** The catalogue first loaded for each vault by a note editor; kept for the whole run. */
export const catalogCache = new Map<string, CatalogEntry[]>();
