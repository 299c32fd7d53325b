// A worker of the vault's load: the vault code, the features' extractors (and their facts of the
// notes the shell digested) and the search fingerprint, composed as the page composes them.
import { loadExtractors, nativeNoteFacts } from "./noteFacts";
import { bodyPrinter } from "./ui/bodyPrint";
import { serveVaultLoad } from "./vault/loadWorkers";

serveVaultLoad(self as unknown as Parameters<typeof serveVaultLoad>[0], loadExtractors, bodyPrinter, { warmUp: true, nativeFacts: nativeNoteFacts });
