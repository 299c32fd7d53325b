// Each test starts on a turn of the event loop of its own: a file of long synchronous tests would
// otherwise keep the worker from answering the test runner for over a minute, and the runner takes
// that for a lost worker.
import { beforeEach } from "vitest";

beforeEach(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
