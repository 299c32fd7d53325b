import { createRoot } from "react-dom/client";
import "./styles.css";
import { App } from "./shell/App";

createRoot(document.getElementById("root")!).render(<App />);

// Marks the first frame painted after the first render (read by the start-up benchmark).
requestAnimationFrame(() => requestAnimationFrame(() => performance.mark("tw:first-frame")));
