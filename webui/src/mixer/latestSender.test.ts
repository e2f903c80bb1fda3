import { expect, it } from "vitest";
import { latestSender } from "./latestSender";

it("sends the first value at once and only the latest of those that came while it ran", async () => {
  const sent: number[] = [];
  const answers: (() => void)[] = [];
  const send = latestSender((value: number) => {
    sent.push(value);
    return new Promise<void>((resolve) => answers.push(resolve));
  });

  void send(1);
  void send(2);
  void send(3);
  expect(sent).toEqual([1]);
  answers.shift()!();
  await new Promise((r) => setTimeout(r, 0));
  expect(sent).toEqual([1, 3]);
  answers.shift()!();
  await new Promise((r) => setTimeout(r, 0));
  void send(4);
  expect(sent).toEqual([1, 3, 4]);
});

it("still sends the waiting value after a request failed", async () => {
  const sent: number[] = [];
  let fail: (() => void) | null = null;
  const send = latestSender((value: number) => {
    sent.push(value);
    return value === 1 ? new Promise<void>((_, reject) => (fail = () => reject(new Error("refused")))) : Promise.resolve();
  });
  const first = send(1);
  void send(2);
  fail!();
  await expect(first).rejects.toThrow("refused");
  await new Promise((r) => setTimeout(r, 0));
  expect(sent).toEqual([1, 2]);
});

it("settles once the last waiting value has been answered", async () => {
  const answers: (() => void)[] = [];
  const send = latestSender(() => new Promise<void>((resolve) => answers.push(resolve)));
  let settled = false;
  void send(1);
  void send(2);
  void send.settled().then(() => (settled = true));
  answers.shift()!();
  await new Promise((r) => setTimeout(r, 0));
  expect(settled, "the second value is still out").toBe(false);
  answers.shift()!();
  await new Promise((r) => setTimeout(r, 0));
  expect(settled).toBe(true);
});
