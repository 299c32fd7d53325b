import { usePlatform } from "../platform/context";
import { Wordmark } from "./Wordmark";

export interface WelcomeScreenProps {
  /** Called with the absolute path of the picked folder; not called when the picker is cancelled. */
  onVaultPicked: (path: string) => void;
}

export function WelcomeScreen({ onVaultPicked }: WelcomeScreenProps) {
  const { dialog } = usePlatform();
  const chooseFolder = async () => {
    let picked: string | string[] | null;
    try {
      picked = await dialog.open({ directory: true, multiple: false, title: "Choose your Vudid folder" });
    } catch {
      // The screen stays as it is and the user can simply try again.
      return;
    }
    if (typeof picked === "string") onVaultPicked(picked);
  };

  return (
    <div className="flex h-full w-full items-center justify-center bg-linear-to-br from-[#f7f3ec] via-[#f4efe5] to-[#eee7d8] dark:from-neutral-950 dark:via-neutral-900 dark:to-neutral-950">
      <div className="w-full max-w-md px-8 text-center">
        <h1 className="m-0 font-normal">
          <Wordmark className="font-serif text-[48px] leading-none font-medium tracking-tight text-[#2a2621] dark:text-neutral-100" />
        </h1>
        <p className="mt-3 font-serif text-base italic text-[#a59985] dark:text-neutral-500">
          Your second brain, with an AI co-thinker.
        </p>
        <p className="mt-8 text-sm leading-relaxed text-[#6b6356] dark:text-neutral-400">
          A calm, local-first thinking app. Pick a folder of markdown files to use as your Vudid — your writing stays on
          disk, in plain markdown, forever.
        </p>
        <button
          type="button"
          onClick={chooseFolder}
          className="mt-8 rounded-md bg-[#2a2621] px-5 py-2.5 text-sm font-medium text-[#f5f1e8] shadow-sm transition-colors duration-150 hover:bg-[#3b3630] dark:bg-neutral-100 dark:text-neutral-900 dark:hover:bg-neutral-200"
        >
          Choose Vudid folder
        </button>
      </div>
    </div>
  );
}
