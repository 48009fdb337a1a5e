import type { ComponentChildren, JSX } from "preact";
import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";

/** The element whose scrolling moves `element`: the nearest ancestor that scrolls vertically, else null (the page). */
export function scrollerOf(element: Element): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

interface Range {
  /** The rows on or near the screen, inclusive. */
  first: number;
  last: number;
  columns: number;
  /** A drawn row's height plus the gap under it, in CSS pixels (fractional, as laid out). */
  rowHeight: number;
}

interface VirtualGridProps extends Omit<JSX.HTMLAttributes<HTMLDivElement>, "children"> {
  count: number;
  /** The cell at `index`; it is drawn only while its row is on or near the screen (or holds the focus). */
  cell: (index: number) => ComponentChildren;
  /** Narrowest column and the gap between cells, in CSS pixels (the grid's own rule: as many columns as fit). */
  minColumn: number;
  gap: number;
  /** A row's height (cell and gap) until a drawn cell can be measured. */
  rowEstimate: number;
  /** Rows drawn beyond each edge of the visible part. */
  overscanRows?: number;
  /** A cell drawn wherever the list is scrolled, such as one about to take the focus. */
  keep?: number;
}

/** Marks the stand-ins for rows that are not drawn. */
const gapClass = "virtual-grid-gap";
const tabbableSelector =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * The last layout seen per kind of grid: a grid drawn again (back from a pet's details) starts with the columns and
 * row height it had, so a scroll position restored before it measures itself again lands where it was.
 */
const lastLayout = new Map<string, Pick<Range, "columns" | "rowHeight">>();

/**
 * A grid of equal cells that draws only the rows on or near the screen, standing in for the others with empty
 * blocks of their height, so a list of thousands costs what a screenful does. Rows are recomputed when the grid's
 * scroller scrolls or the grid changes size; the rows drawn change only when a row boundary is crossed.
 *
 * The keyboard reaches every cell: the row holding the focus stays drawn however far the list scrolls, and Tab or
 * Shift+Tab from the edge of a cell whose neighbour is not drawn draws that neighbour and moves into it (the
 * browser then scrolls it into view, which draws the rows round it).
 */
export function VirtualGrid({ count, cell, minColumn, gap, rowEstimate, overscanRows = 2, keep, style, ...attributes }: VirtualGridProps) {
  const grid = useRef<HTMLDivElement>(null);
  const layoutKey = `${minColumn} ${gap} ${rowEstimate}`;
  const [range, setRange] = useState<Range>(() => ({ first: 0, last: 3, columns: 4, rowHeight: rowEstimate, ...lastLayout.get(layoutKey) }));
  // The cell holding the focus, and the cell that Tab is moving into (focused once it is drawn).
  const [focused, setFocused] = useState<number | null>(null);
  const [moving, setMoving] = useState<{ index: number; toLast: boolean } | null>(null);
  // The cells drawn by the last render, in document order.
  const drawn = useRef<number[]>([]);
  const scroller = useRef<HTMLElement | null>(null);
  const countRef = useRef(count);
  countRef.current = count;

  const measure = useCallback(() => {
    const element = grid.current;
    if (!element) return;
    const columns = Math.max(1, Math.floor((element.clientWidth + gap) / (minColumn + gap)));
    // Fractional, as laid out: a stand-in must be exactly as tall as the rows it replaces, or the grid's height would
    // change a little with every row drawn.
    const height = element.querySelector(`:scope > :not(.is-placeholder):not(.${gapClass})`)?.getBoundingClientRect().height ?? 0;
    const rowHeight = height > 0 ? height + gap : rowEstimate;
    const view = scroller.current;
    const viewTop = view ? view.getBoundingClientRect().top : 0;
    const viewHeight = view ? view.clientHeight : innerHeight;
    // Where the visible part starts, measured from the grid's top edge.
    const offset = viewTop - element.getBoundingClientRect().top;
    const first = Math.max(0, Math.floor(offset / rowHeight) - overscanRows);
    const last = Math.max(first, Math.floor((offset + viewHeight) / rowHeight) + overscanRows);
    if (height > 0) lastLayout.set(layoutKey, { columns, rowHeight });
    setRange((old) =>
      old.first === first && old.last === last && old.columns === columns && old.rowHeight === rowHeight ? old : { first, last, columns, rowHeight },
    );
  }, [gap, minColumn, rowEstimate, overscanRows, layoutKey]);

  useLayoutEffect(() => {
    const element = grid.current;
    if (!element) return;
    const view = scrollerOf(element);
    scroller.current = view;
    const target: EventTarget = view ?? window;
    target.addEventListener("scroll", measure, { passive: true });
    // What decides the rows: the grid's width (its columns) and the scroller's height. The grid's own height follows
    // from the rows and is no reason to measure again.
    let seen = "";
    const resized =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            const now = `${element.clientWidth} ${view ? view.clientHeight : innerHeight}`;
            if (now !== seen) measure();
            seen = now;
          })
        : null;
    resized?.observe(element);
    if (view) resized?.observe(view);

    /** The drawn cell holding `node`, with its index. */
    const cellOf = (node: EventTarget | null): { element: Element; index: number } | null => {
      if (!(node instanceof Node)) return null;
      let position = 0;
      for (const child of element.children) {
        if (child.classList.contains(gapClass)) continue;
        if (child.contains(node)) return { element: child, index: drawn.current[position] };
        position++;
      }
      return null;
    };
    const onFocusIn = (event: FocusEvent) => setFocused(cellOf(event.target)?.index ?? null);
    const onFocusOut = (event: FocusEvent) => {
      if (!(event.relatedTarget instanceof Node) || !element.contains(event.relatedTarget)) setFocused(null);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
      const from = cellOf(event.target);
      if (!from) return;
      const tabbable = [...from.element.querySelectorAll(tabbableSelector)];
      const back = event.shiftKey;
      if (event.target !== (back ? tabbable[0] : tabbable[tabbable.length - 1])) return;
      const next = from.index + (back ? -1 : 1);
      if (next < 0 || next >= countRef.current || drawn.current.includes(next)) return;
      // The browser would leave the grid (or jump over the rows not drawn): draw the neighbour and go there.
      event.preventDefault();
      setMoving({ index: next, toLast: back });
    };
    element.addEventListener("focusin", onFocusIn);
    element.addEventListener("focusout", onFocusOut);
    element.addEventListener("keydown", onKeyDown);
    return () => {
      target.removeEventListener("scroll", measure);
      resized?.disconnect();
      element.removeEventListener("focusin", onFocusIn);
      element.removeEventListener("focusout", onFocusOut);
      element.removeEventListener("keydown", onKeyDown);
    };
  }, [measure]);

  // Cells come and go with the list: the drawn rows and the measured height follow.
  useLayoutEffect(measure);

  // Tab's way into a cell that was not drawn: focus its first (or, going back, last) control now that it is.
  useLayoutEffect(() => {
    const element = grid.current;
    if (!moving || !element) return;
    setMoving(null);
    const position = drawn.current.indexOf(moving.index);
    const target = [...element.children].filter((child) => !child.classList.contains(gapClass))[position];
    const tabbable = target ? [...target.querySelectorAll<HTMLElement>(tabbableSelector)] : [];
    (moving.toLast ? tabbable[tabbable.length - 1] : tabbable[0])?.focus();
  }, [moving]);

  const { columns, rowHeight } = range;
  const rows = Math.ceil(count / columns);
  // The rows to draw, in order: the ones on or near the screen and those of the cells the keyboard holds.
  const wanted = new Set<number>();
  for (let row = range.first; row <= Math.min(range.last, rows - 1); row++) wanted.add(row);
  for (const index of [focused, moving?.index, keep]) {
    if (index !== null && index !== undefined && index >= 0 && index < count) wanted.add(Math.floor(index / columns));
  }
  const drawnRows = [...wanted].sort((a, b) => a - b);

  // A stand-in for k rows is k rows tall less one gap: the grid's own gap follows it as it would the last of them.
  const standIn = (from: number, rowCount: number) => (
    <div key={`gap-${from}`} class={gapClass} aria-hidden="true" style={{ gridColumn: "1 / -1", height: `${rowCount * rowHeight - gap}px` }} />
  );
  const children: ComponentChildren[] = [];
  const indices: number[] = [];
  let nextRow = 0;
  for (const row of drawnRows) {
    if (row > nextRow) children.push(standIn(nextRow, row - nextRow));
    for (let index = row * columns; index < Math.min(count, (row + 1) * columns); index++) {
      children.push(cell(index));
      indices.push(index);
    }
    nextRow = row + 1;
  }
  if (rows > nextRow) children.push(standIn(nextRow, rows - nextRow));
  drawn.current = indices;

  const gridStyle = { ...(typeof style === "object" ? style : {}), gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` };
  return (
    <div ref={grid} {...attributes} style={gridStyle}>
      {children}
    </div>
  );
}
