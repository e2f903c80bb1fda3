import { describe, expect, it } from "vitest";
import { dbOfPosition, formatDb, formatPan, parseDb, positionOfDb } from "./faderLaw";

describe("fader law", () => {
  it.each([
    [6, 1],
    [0, Math.exp(-0.3)],
    [-6, Math.exp(-0.6)],
    [12, 1],
    [-100, 0],
    [-250, 0],
    [Number.NaN, 0],
  ])("%s dB sits at position %s", (db, position) => {
    expect(positionOfDb(db)).toBeCloseTo(position, 12);
  });

  it.each([
    [1, 6],
    [Math.exp(-0.3), 0],
    [0, -100],
    [-0.5, -100],
    [1e-9, -100],
    [1.5, 6],
  ])("position %s reads %s dB", (position, db) => {
    expect(dbOfPosition(position)).toBeCloseTo(db, 9);
  });

  it("goes there and back for every gain the fader can hold", () => {
    for (let db = -99; db <= 6; db += 0.5) expect(dbOfPosition(positionOfDb(db))).toBeCloseTo(db, 9);
  });

  it.each([
    [0, "0.0"],
    [-0.04, "0.0"],
    [-6, "-6.0"],
    [3.25, "+3.3"],
    [-100, "-∞"],
    [-Infinity, "-∞"],
  ])("shows %s dB as %s", (db, text) => {
    expect(formatDb(db)).toBe(text);
  });

  it.each([
    ["-6", -6],
    [" +3.5 dB", 3.5],
    ["12", 6],
    ["-inf", -100],
    ["-∞", -100],
    ["-300", -100],
    [".5", 0.5],
    ["", null],
    ["six", null],
    ["1e3", null],
  ])("reads a typed %j as %s", (text, db) => {
    expect(parseDb(text)).toBe(db);
  });

  it.each([
    [0, "C"],
    [0.004, "C"],
    [-1, "L100"],
    [0.25, "R25"],
  ])("shows pan %s as %s", (pan, text) => {
    expect(formatPan(pan)).toBe(text);
  });
});
