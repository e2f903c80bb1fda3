import { expect, it } from "vitest";
import { folderListsOf, folderMessage } from "./folderResult";

it.each([
  [{ result: "added", path: "/a/Plug" }, { text: "Added /a/Plug.", offerScan: true, problem: false }],
  [{ result: "already_listed", path: "/a/Plug" }, { text: "That folder is already listed.", offerScan: false, problem: true }],
  [{ result: "not_a_folder", path: "/a/file.txt" }, { text: "Choose a folder.", offerScan: false, problem: true }],
  [{ result: "too_many", path: "/a/33" }, { text: "At most 32 folders can be added.", offerScan: false, problem: true }],
  [{ result: "cancelled" }, null],
  [{ result: "something new" }, { text: "The folder could not be added.", offerScan: false, problem: true }],
])("the answer %j reads %j", (reply, expected) => {
  expect(folderMessage(reply)).toEqual(expected);
});

it("reads the folder lists, with a missing folder marked", () => {
  const lists = folderListsOf({
    result: "added",
    folders: [{ path: "/a/Plug", exists: true }, { path: "/gone", exists: false }, { exists: true }],
    standardFolders: ["~/.vst3", "/usr/lib/vst3", 7],
  });
  expect(lists).toEqual({ standard: ["~/.vst3", "/usr/lib/vst3"], user: [{ path: "/a/Plug", exists: true }, { path: "/gone", exists: false }] });
  expect(folderListsOf({ result: "cancelled" })).toBeNull();
});
