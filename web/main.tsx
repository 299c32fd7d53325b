import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./styles.css";
import { App } from "./shell/App";

// The first render is committed before anything else runs, so the frame marked below shows it.
const root = createRoot(document.getElementById("root")!);
flushSync(() => root.render(<App />));

// Marks the first frame painted after the first render (read by the start-up benchmark).
requestAnimationFrame(() => requestAnimationFrame(() => performance.mark("tw:first-frame")));
