import { describe, expect, it } from "vitest";
import { applyTransferProgress, finishTransfer, fractionOf, markCancelling, newProgressId, speedOf, startTransfer, timeLeftText, transferText } from "./transfers";
import { amountText, sizeText } from "./format";

describe("transfer list", () => {
  it("follows progress, works out speed and time left, and forgets a transfer at its answer", () => {
    let list = startTransfer([], "dl-1", "kit.zip", "download", 0);
    list = applyTransferProgress(list, { progressId: "dl-1", direction: "download", bytesMoved: 2_000_000, totalBytes: 80_000_000 }, 1000);
    list = applyTransferProgress(list, { progressId: "other", direction: "download", bytesMoved: 5, totalBytes: 5 }, 1000);
    list = applyTransferProgress(list, { progressId: "dl-1", direction: "download", bytesMoved: 12_400_000, totalBytes: 80_000_000 }, 2000);

    expect(list).toHaveLength(1);
    expect(speedOf(list[0])).toBeCloseTo(6_200_000);
    expect(fractionOf(list[0])).toBeCloseTo(0.155);
    expect(transferText(list[0])).toBe("12.4 of 80.0 MB, 6.2 MB/s, 11 s left");
    expect(transferText(markCancelling(list, "dl-1")[0])).toMatch(/Cancelling…$/);
    expect(finishTransfer(list, "dl-1")).toEqual([]);
  });

  it("only counts the last few seconds for the speed", () => {
    let list = startTransfer([], "up-1", "case.zip", "upload", 0);
    list = applyTransferProgress(list, { progressId: "up-1", direction: "upload", bytesMoved: 10_000_000, totalBytes: -1 }, 500);
    list = applyTransferProgress(list, { progressId: "up-1", direction: "upload", bytesMoved: 10_100_000, totalBytes: -1 }, 10_000);
    list = applyTransferProgress(list, { progressId: "up-1", direction: "upload", bytesMoved: 10_200_000, totalBytes: -1 }, 11_000);
    expect(speedOf(list[0])).toBeCloseTo(100_000);
    expect(fractionOf(list[0])).toBeNull();
    expect(transferText(list[0])).toBe("10.2 MB, 100.0 kB/s");
  });

  it.each([
    [12_400_000, 80_000_000, "12.4 of 80.0 MB"],
    [0, 1_500_000_000, "0.0 of 1.5 GB"],
    [300, 900, "300 of 900 bytes"],
    [4200, -1, "4.2 kB"],
  ])("writes %d of %d as %s", (moved, total, text) => {
    expect(amountText(moved, total)).toBe(text);
  });

  it("names sizes and times as people read them", () => {
    expect([sizeText(1), sizeText(999), sizeText(3_200_000_000)]).toEqual(["1 byte", "999 bytes", "3.2 GB"]);
    expect([timeLeftText(0.2), timeLeftText(59), timeLeftText(61), timeLeftText(3900)]).toEqual(["1 s", "59 s", "2 min", "1 h 5 min"]);
    expect(newProgressId("download", 3, 36)).toBe("download-10-3");
  });
});
