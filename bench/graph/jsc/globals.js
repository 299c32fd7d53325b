// What the benchmarks use of a page's globals, in the bare engine.
globalThis.performance = { now: () => now() };
globalThis.console = { log: (...parts) => print(parts.join(" ")), error: (...parts) => print(parts.join(" ")) };
