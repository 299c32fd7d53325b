import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("./testing/memoryFs")).fsModule);

import { memoryFs } from "./testing/memoryFs";
import {
  createFolder,
  createNote,
  deleteEntry,
  listDirRecursive,
  loadVaultTree,
  loadVaultTreeAndLeftovers,
  NoteEncodingError,
  readNote,
  readNoteChecked,
  readVault,
  renameEntry,
  writeNote,
  type TreeNode,
} from "./files";

const V = "/Users/ann/Vault";

function shape(node: TreeNode): unknown {
  return node.kind === "file" ? node.name : { [node.name]: (node.children ?? []).map(shape) };
}

beforeEach(() => memoryFs.reset());

describe("readVault", () => {
  it("gives the tree and, in one call, every note's text exactly as reading it alone would", async () => {
    const notes: [string, string | Uint8Array][] = [
      ["plain.md", "# Plain\n"],
      ["crlf.md", "windows\r\nlines\r\n"],
      ["empty.md", ""],
      ["Upper.MD", "upper"],
      ["bom.md", "\uFEFF# Marked"],
      ["two-boms.md", "\uFEFF\uFEFFkept one"],
      ["bad.md", new Uint8Array([0x23, 0x20, 0xff, 0xe2, 0x82, 0x41, 0xc3])],
      ["sub/deep/nested.md", "nested ü 🌊"],
      ["real-fffd.md", "a real \uFFFD"],
    ];
    for (const [rel, content] of notes) memoryFs.addFile(`${V}/${rel}`, content);
    memoryFs.addFile(`${V}/image.png`, "not a note");
    memoryFs.addFile(`${V}/.obsidian/hidden.md`, "hidden");
    memoryFs.addDir(`${V}/empty-folder`);
    memoryFs.resetCalls();

    const { tree, texts } = await readVault(V);
    expect(memoryFs.calls).toEqual({ read_vault: 1 });
    expect(tree).toEqual(await loadVaultTree(V));
    expect([...texts.keys()].sort()).toEqual(notes.map(([rel]) => `${V}/${rel}`).sort());
    for (const [rel] of notes) expect(texts.get(`${V}/${rel}`), rel).toBe(await readNote(`${V}/${rel}`));
  });
});

describe("loadVaultTree", () => {
  it("keeps only notes, hides dot-entries, leaves out folders without notes and sorts folders first", async () => {
    memoryFs.addDir(V);
    memoryFs.addFile(`${V}/b.md`, "");
    memoryFs.addFile(`${V}/A.md`, "");
    memoryFs.addFile(`${V}/Zeta/z.md`, "");
    memoryFs.addFile(`${V}/a-folder/x.md`, "");
    memoryFs.addFile(`${V}/Plan.MD`, "");
    memoryFs.addFile(`${V}/plan.markdown`, "");
    memoryFs.addFile(`${V}/.hidden.md`, "");
    memoryFs.addFile(`${V}/.tidewright/sync-manifest.json`, "{}");
    memoryFs.addFile(`${V}/.obsidian/note.md`, "");
    memoryFs.addFile(`${V}/images/image.png`, "");
    memoryFs.addFile(`${V}/images/.hidden.md`, "");
    memoryFs.addFile(`${V}/deep/one/two/three.md`, "");
    memoryFs.addDir(`${V}/empty/inner`);
    memoryFs.addSymlink(`${V}/link.md`);

    const tree = await loadVaultTree(V);
    expect(tree).toMatchObject({ kind: "dir", name: "Vault", path: V });
    expect(shape(tree)).toEqual({
      Vault: [
        { "a-folder": ["x.md"] },
        { deep: [{ one: [{ two: ["three.md"] }] }] },
        { Zeta: ["z.md"] },
        "A.md",
        "b.md",
        "Plan.MD",
      ],
    });
    expect(tree.children![1].children![0].children![0].children![0].path).toBe(`${V}/deep/one/two/three.md`);
  });

  it("orders names without case or accents, digits as characters, and keeps the listing order of equals", async () => {
    for (const name of ["note2.md", "b.md", "note10.md", "á.md", "A.md", "a.md"]) memoryFs.addFile(`${V}/${name}`, "");
    const names = (await loadVaultTree(V)).children!.map((n) => n.name);
    expect(names).toEqual(["á.md", "A.md", "a.md", "b.md", "note10.md", "note2.md"]);
  });

  it("keeps a trailing slash of the vault path in the root and joins children without doubling it", async () => {
    memoryFs.addFile(`${V}/n.md`, "");
    const tree = await loadVaultTree(`${V}/`);
    expect(tree.name).toBe("Vault");
    expect(tree.path).toBe(`${V}/`);
    expect(tree.children![0].path).toBe(`${V}/n.md`);
  });

  it("gives an empty root for a vault without notes", async () => {
    memoryFs.addFile(`${V}/pic.png`, "");
    memoryFs.addFile(`${V}/.secret.md`, "");
    expect((await loadVaultTree(V)).children).toEqual([]);
  });

  it("fails as a whole when a folder cannot be listed, with the shell's error", async () => {
    await expect(loadVaultTree("/nowhere")).rejects.toThrow("No such file or directory");
  });

  it("lists every folder once, without entering dot-folders", async () => {
    memoryFs.addFile(`${V}/a/x.md`, "");
    memoryFs.addFile(`${V}/a/b/y.txt`, "");
    memoryFs.addFile(`${V}/.git/objects/o`, "");
    const listing = await listDirRecursive(V);
    expect(listing).toEqual([
      {
        name: "a",
        isFile: false,
        isDirectory: true,
        children: [
          { name: "x.md", isFile: true, isDirectory: false },
          { name: "b", isFile: false, isDirectory: true, children: [{ name: "y.txt", isFile: true, isDirectory: false }] },
        ],
      },
    ]);
    expect(memoryFs.calls.read_dir).toBe(3);
  });
});

describe("loadVaultTreeAndLeftovers", () => {
  it("gives the tree without the interrupted writes' temporary files, and their paths beside it", async () => {
    const hex = "0123456789abcdef";
    memoryFs.addFile(`${V}/a.md`, "# A");
    memoryFs.addFile(`${V}/.a.md.tw-${hex}.tmp`, "half");
    memoryFs.addFile(`${V}/sub/.b.md.tw-${hex}.tmp`, "half");
    memoryFs.addFile(`${V}/only-temp/.c.md.tw-${hex}.tmp`, "half");
    memoryFs.addFile(`${V}/.hidden/.d.md.tw-${hex}.tmp`, "inside a dot-folder");
    memoryFs.addFile(`${V}/.a.md.tw-0123.tmp`, "not ours");
    const { tree, leftovers } = await loadVaultTreeAndLeftovers(V);
    expect(tree).toEqual(await loadVaultTree(V));
    expect(shape(tree)).toEqual({ Vault: ["a.md"] });
    expect(leftovers.sort()).toEqual([`${V}/.a.md.tw-${hex}.tmp`, `${V}/only-temp/.c.md.tw-${hex}.tmp`, `${V}/sub/.b.md.tw-${hex}.tmp`]);
  });
});

describe("reading and writing notes", () => {
  it("drops a leading byte-order mark and replaces malformed UTF-8", async () => {
    memoryFs.addFile(`${V}/bom.md`, new Uint8Array([0xef, 0xbb, 0xbf, 0x68, 0x69]));
    memoryFs.addFile(`${V}/bad.md`, new Uint8Array([0x61, 0xff, 0x62]));
    expect(await readNote(`${V}/bom.md`)).toBe("hi");
    expect(await readNote(`${V}/bad.md`)).toBe("a\uFFFDb");
    expect(await readNoteChecked(`${V}/bad.md`)).toEqual({ text: "a\uFFFDb", validUtf8: false });
    expect(await readNoteChecked(`${V}/bom.md`)).toEqual({ text: "hi", validUtf8: true });
  });

  it("writes the text as given, without a byte-order mark or line-ending changes", async () => {
    memoryFs.addDir(V);
    await writeNote(`${V}/n.md`, "a\r\nb\n");
    expect(Array.from(memoryFs.bytes(`${V}/n.md`)!)).toEqual([0x61, 0x0d, 0x0a, 0x62, 0x0a]);
  });

  it("never writes a lossy decode back over a file that is not UTF-8", async () => {
    const original = new Uint8Array([0x61, 0xff, 0x62]);
    memoryFs.addFile(`${V}/bad.md`, original);
    const text = await readNote(`${V}/bad.md`);
    const write = writeNote(`${V}/bad.md`, `${text} edited`);
    await expect(write).rejects.toBeInstanceOf(NoteEncodingError);
    await expect(write).rejects.toThrow("not valid UTF-8");
    expect(memoryFs.bytes(`${V}/bad.md`)).toEqual(original);
  });

  it("still writes a replacement character into a UTF-8 note or a new file", async () => {
    memoryFs.addFile(`${V}/ok.md`, "x\uFFFD");
    await writeNote(`${V}/ok.md`, "y\uFFFD");
    await writeNote(`${V}/new.md`, "z\uFFFD");
    expect(memoryFs.text(`${V}/ok.md`)).toBe("y\uFFFD");
    expect(memoryFs.text(`${V}/new.md`)).toBe("z\uFFFD");
  });

  it("passes a failing write on unchanged", async () => {
    await expect(writeNote("/missing/dir/n.md", "x")).rejects.toThrow("No such file or directory");
  });
});

describe("creating, renaming and deleting", () => {
  it.each([
    ["Ideas", "Ideas.md"],
    ["Ideas.md", "Ideas.md"],
    ["Ideas.MD", "Ideas.MD.md"],
  ])("creates the note %s as %s, empty", async (name, file) => {
    memoryFs.addDir(V);
    expect(await createNote(V, name)).toBe(`${V}/${file}`);
    expect(memoryFs.text(`${V}/${file}`)).toBe("");
  });

  it("refuses an existing note with its full path and leaves it alone", async () => {
    memoryFs.addFile(`${V}/Ideas.md`, "keep");
    for (const name of ["Ideas", "Ideas.md"]) {
      await expect(createNote(`${V}/`, name)).rejects.toThrow(new Error(`File already exists: ${V}/Ideas.md`));
    }
    expect(memoryFs.text(`${V}/Ideas.md`)).toBe("keep");
  });

  it("does not overwrite a note that appears between the check and the write", async () => {
    memoryFs.addDir(V);
    const exists = memoryFs.exists.bind(memoryFs);
    vi.spyOn(memoryFs, "exists").mockImplementationOnce(async (p) => {
      const answer = await exists(p);
      memoryFs.addFile(`${V}/Race.md`, "someone else's");
      return answer;
    });
    await expect(createNote(V, "Race")).rejects.toThrow("already exists");
    expect(memoryFs.text(`${V}/Race.md`)).toBe("someone else's");
  });

  it("creates one folder, refuses an existing one, and surfaces the shell's error for a missing parent", async () => {
    memoryFs.addDir(V);
    expect(await createFolder(V, "Projects")).toBe(`${V}/Projects`);
    expect(memoryFs.isDir(`${V}/Projects`)).toBe(true);
    await expect(createFolder(V, "Projects")).rejects.toThrow(new Error(`Folder already exists: ${V}/Projects`));
    const missing = createFolder(`${V}/nope`, "x");
    await expect(missing).rejects.toThrow("No such file or directory");
    await expect(missing).rejects.not.toThrow("Folder already exists");
  });

  it("renames and moves, but never onto an existing entry", async () => {
    memoryFs.addFile(`${V}/a.md`, "A");
    memoryFs.addFile(`${V}/b.md`, "B");
    memoryFs.addFile(`${V}/dir/c.md`, "C");
    await expect(renameEntry(`${V}/a.md`, `${V}/b.md`)).rejects.toThrow(new Error(`Target already exists: ${V}/b.md`));
    expect([memoryFs.text(`${V}/a.md`), memoryFs.text(`${V}/b.md`)]).toEqual(["A", "B"]);
    await renameEntry(`${V}/dir`, `${V}/moved`);
    expect(memoryFs.text(`${V}/moved/c.md`)).toBe("C");
    await expect(renameEntry(`${V}/a.md`, `${V}/no/such/a.md`)).rejects.toThrow("No such file or directory");
  });

  it("deletes a folder with its non-note files and dot-entries", async () => {
    memoryFs.addFile(`${V}/dir/n.md`, "");
    memoryFs.addFile(`${V}/dir/pic.png`, "");
    memoryFs.addFile(`${V}/dir/.hidden`, "");
    memoryFs.addFile(`${V}/keep.md`, "");
    await deleteEntry(`${V}/dir`);
    expect(memoryFs.paths().filter((p) => p.startsWith(`${V}/`))).toEqual([`${V}/keep.md`]);
  });
});
