// Most notes' front matter is a few `key: value` lines: a title, a date, tags in brackets. For
// those, the YAML library's parse costs far more than the text: every note of a vault pays it when
// the vault opens. This reads exactly that shape and gives what the library gives for it; anything
// else (quotes, comments, nesting, several lines to a value, a value that might be a number, ...)
// is left to the library, which stays the one authority on YAML.

/** Characters the library refuses outright (its own test), and tabs, returns and byte-order marks. */
const REFUSED = /[\x00-\x09\x0B-\x1F\x7F-\x84\x86-\x9F\r\uFEFF\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:[^\uD800-\uDBFF]|^)[\uDC00-\uDFFF]/;
const LINE = /^([A-Za-z_][A-Za-z0-9_-]*): +(.*)$/;
const DATE = /^(\d{4})-(\d\d)-(\d\d)$/;
// Plain scalars the library reads as null or a boolean (as keys too).
const WORDS = new Set(["null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE"]);
// A first character that makes a scalar something other than plain text, or might (numbers,
// signs, dates, `~`, indicators).
const NOT_TEXT_START = /[0-9+\-.~[\]{},#&*!|>'"%@`?:\s]/;
// The characters of every integer and float the library knows that begin with a digit.
const NOT_NUMBER = /[^0-9a-fA-FxXoObB_.+-]/;
const NOT_PLAIN = /: |:$| #/;

const OTHER = Symbol("not plain");
type Scalar = string | Date | typeof OTHER;

/** A plain scalar that is text or a date for certain; OTHER where the library must decide. */
function plainScalar(s: string): Scalar {
  if (s === "" || NOT_PLAIN.test(s)) return OTHER;
  const c = s[0];
  if (c >= "0" && c <= "9") {
    const date = DATE.exec(s);
    if (date) return new Date(Date.UTC(+date[1], +date[2] - 1, +date[3]));
    // "2024-…" may be a timestamp; anything else made only of number characters may be a number.
    if (/^\d{4}-/.test(s) || !NOT_NUMBER.test(s)) return OTHER;
    return s;
  }
  if (NOT_TEXT_START.test(c) || WORDS.has(s)) return OTHER;
  return s;
}

function flowItems(value: string): string[] | typeof OTHER {
  const inner = value.slice(1, -1);
  if (/[[\]{}#:]/.test(inner)) return OTHER;
  if (/^ *$/.test(inner)) return [];
  const items: string[] = [];
  for (const raw of inner.split(",")) {
    const item = plainScalar(raw.replace(/^ +| +$/g, ""));
    if (typeof item !== "string") return OTHER;
    items.push(item);
  }
  return items;
}

/**
 * What the YAML library reads from `yaml`, when it is only lines of `key: value` (a value being
 * plain text, a plain date, or a one-line list of plain text in brackets); undefined otherwise.
 */
export function plainFrontmatter(yaml: string): Record<string, unknown> | undefined {
  if (yaml === "" || REFUSED.test(yaml)) return undefined;
  const data: Record<string, unknown> = {};
  for (const line of yaml.split("\n")) {
    const m = LINE.exec(line);
    if (!m) return undefined;
    const key = m[1];
    if (WORDS.has(key) || key === "__proto__" || Object.prototype.hasOwnProperty.call(data, key)) return undefined;
    const value = m[2].replace(/ +$/, "");
    const read = value.startsWith("[") && value.endsWith("]") ? flowItems(value) : plainScalar(value);
    if (read === OTHER) return undefined;
    data[key] = read;
  }
  return data;
}
