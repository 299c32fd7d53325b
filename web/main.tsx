import { createRoot } from "react-dom/client";
import "./styles.css";
import { App } from "./shell/App";

createRoot(document.getElementById("root")!).render(<App />);
