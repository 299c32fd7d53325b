import { markdownParser, markdownToHtml, checkRoundTrip } from "/work/wt/reader/web/vault/markdown";
import { Marked } from "marked";
import { prose } from "/work/wt/reader/web/vault/testing/pathological";
(globalThis as any).X = { markdownParser, markdownToHtml, checkRoundTrip, prose, plain: new Marked({ gfm: true, breaks: true, async: false }) };
import { Lexer } from "marked";
(globalThis as any).X.lheadingSource = (Lexer as any).rules.block.gfm.lheading.source;
(globalThis as any).X.rules = (Lexer as any).rules;
