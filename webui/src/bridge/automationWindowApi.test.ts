import { describe, expect, it } from "vitest";
import { parseAutomationWindowEvent, parseAutomationWindowState } from "./automationWindowApi";

describe("automation window events", () => {
  it.each([
    [{ kind: "closed" }, { kind: "closed" }],
    [{ kind: "action", action: { type: "addPoint" } }, { kind: "action", action: { type: "addPoint" } }],
    [{ kind: "action", action: "addPoint" }, null],
    [{ kind: "key", key: { key: " ", shiftKey: true } }, { kind: "key", key: { key: " ", ctrlKey: false, metaKey: false, altKey: false, shiftKey: true } }],
    [{ kind: "key", key: { code: "Space" } }, null],
    [{ kind: "key", key: " " }, null],
    [{ kind: "resized" }, null],
    ["closed", null],
  ])("%j reads as %j", (data, expected) => {
    expect(parseAutomationWindowEvent(data)).toEqual(expected);
  });
});

describe("automation window state", () => {
  it.each([
    [{ title: "Volume", lanes: [{ id: "l1", name: "Audio 1: Volume" }, "junk"] }, { title: "Volume", lanes: [{ id: "l1", name: "Audio 1: Volume" }] }],
    [{ state: { lanes: [] } }, { title: "Automation", lanes: [] }],
    [{ state: null }, null],
    [[1, 2], null],
    [{ title: 7, lanes: "none" }, { title: "Automation", lanes: [] }],
  ])("%j reads as %j", (data, expected) => {
    expect(parseAutomationWindowState(data)).toEqual(expected);
  });
});
