import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Animator } from "../../../pages/pet/animator";
import { standardStates } from "./fixtures";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function recorder(states: Record<string, unknown> = standardStates) {
  const shown: Array<[number, number, number]> = [];
  const animator = new Animator(states as never, (row, column) => shown.push([row, column, Date.now()]));
  return { animator, shown };
}

describe("animation player", () => {
  it("shows each frame for its own time and loops", () => {
    const { animator, shown } = recorder();
    const start = Date.now();
    animator.play("wave");
    vi.advanceTimersByTime(700 + 140);
    expect(shown.map(([row, column, at]) => [row, column, at - start])).toEqual([
      [7, 0, 0],
      [7, 1, 140],
      [7, 2, 280],
      [7, 3, 420],
      [7, 0, 700],
      [7, 1, 840],
    ]);
  });

  it("plays a frame range once and completes after the last frame's time", () => {
    const { animator, shown } = recorder();
    const done = vi.fn();
    animator.play("fall", { first: 2, once: true, done });
    vi.advanceTimersByTime(120 + 140 + 239);
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(done).toHaveBeenCalledOnce();
    expect(shown.map(([, column]) => column)).toEqual([2, 3, 4]);
  });

  it("loops frames 0 to 1 of the fall", () => {
    const { animator, shown } = recorder();
    animator.play("fall", { first: 0, last: 1 });
    vi.advanceTimersByTime(450);
    expect(shown.map(([, column]) => column)).toEqual([0, 1, 0, 1, 0]);
  });

  it("plays an animation n times, then continues", () => {
    const { animator } = recorder();
    const then = vi.fn();
    animator.playTimes("wave", 2, then);
    vi.advanceTimersByTime(1399);
    expect(then).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(then).toHaveBeenCalledOnce();
  });

  it("cancels the animation playing, and its completion, when another starts", () => {
    const { animator, shown } = recorder();
    const done = vi.fn();
    animator.play("cry", { once: true, done });
    animator.play("idle");
    vi.advanceTimersByTime(5000);
    expect(done).not.toHaveBeenCalled();
    expect(new Set(shown.slice(1).map(([row]) => row))).toEqual(new Set([0]));
  });

  it("falls back to idle, shows missing frame times as 120 ms, and keeps still with nothing to play", () => {
    const { animator, shown } = recorder({ idle: { row: 2, frames: 3, durationsMs: [50] } });
    const start = Date.now();
    animator.play("sit");
    vi.advanceTimersByTime(290);
    expect(shown.map(([row, column, at]) => [row, column, at - start])).toEqual([
      [2, 0, 0],
      [2, 1, 50],
      [2, 2, 170],
      [2, 0, 290],
    ]);

    const empty = recorder({});
    empty.animator.play("idle");
    vi.advanceTimersByTime(1000);
    expect(empty.shown).toEqual([]);
  });

  it("still completes a play once that cannot reach its range", () => {
    const short = recorder({ fall: { row: 4, frames: 2, durationsMs: [100, 100] } });
    const done = vi.fn();
    short.animator.play("fall", { first: 2, once: true, done });
    vi.advanceTimersByTime(100);
    expect(done).toHaveBeenCalledOnce();
    expect(short.shown.map(([, column]) => column)).toEqual([1]);

    const none = recorder({});
    const ended = vi.fn();
    none.animator.playTimes("wave", 2, ended);
    vi.advanceTimersByTime(240);
    expect(ended).toHaveBeenCalledOnce();
  });

  describe("handing whole animations to a player (the window's sprite layer)", () => {
    function player(states: Record<string, unknown> = standardStates) {
      const played: Array<[number, number[], number[], boolean, number]> = [];
      const animator = new Animator(states as never, {
        play: (row, columns, times, loop) => played.push([row, columns, times, loop, Date.now()]),
      });
      return { animator, played };
    }

    it("sends a loop once and wakes the page for nothing while it plays", () => {
      const { animator, played } = player();
      animator.play("fall", { first: 0, last: 1 });
      vi.advanceTimersByTime(5000);
      expect(played.map(([row, columns, times, loop]) => [row, columns, times, loop])).toEqual([[4, [0, 1], [100, 100], true]]);
      expect(vi.getTimerCount()).toBe(0);
    });

    it("keeps the page's timing for a play once: done after every frame's time, cancelled by the next play", () => {
      const { animator, played } = player();
      const then = vi.fn();
      animator.playTimes("wave", 2, then);
      vi.advanceTimersByTime(699);
      expect(played).toHaveLength(1);
      vi.advanceTimersByTime(1);
      expect(played).toHaveLength(2);
      expect(played[1].slice(0, 4)).toEqual([7, [0, 1, 2, 3], [140, 140, 140, 280], false]);
      vi.advanceTimersByTime(700);
      expect(then).toHaveBeenCalledOnce();

      const done = vi.fn();
      animator.play("fall", { first: 2, once: true, done });
      expect(played[2].slice(0, 4)).toEqual([4, [2, 3, 4], [120, 140, 240], false]);
      animator.play("idle");
      vi.advanceTimersByTime(5000);
      expect(done).not.toHaveBeenCalled();
    });
  });
});
