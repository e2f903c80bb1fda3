import type { ComponentChildren } from "preact";
import { useSignal } from "@preact/signals";
import { useEffect, useMemo, useState } from "preact/hooks";
import { useCanvas } from "../../arrange/useCanvas";
import { plotPaletteFrom, type PlotPalette } from "./drawPlot";
import "./plot.css";
import { tooltip } from "../Tooltip";

/** A plot's numbers, for "Show as table". */
export interface PlotTable {
  headers: string[];
  rows: string[][];
}

/** A plot on a canvas (a picture named `name`, described by `summary`) that can be shown
    as a table of its numbers instead. `draw` paints the canvas in CSS pixels with the
    page's colours; it runs again when a signal it reads changes or the canvas is resized. */
export function PlotFrame(props: {
  name: string;
  summary: string;
  table: PlotTable;
  draw: (ctx: CanvasRenderingContext2D, width: number, height: number, palette: PlotPalette) => void;
  /** Shown under the plot: a legend, reference choices. */
  children?: ComponentChildren;
  height?: number;
}) {
  const [asTable, setAsTable] = useState(false);
  const palette = useMemo(() => plotPaletteFrom(getComputedStyle(document.documentElement)), []);
  // The data comes in props: each render asks for a new frame.
  const renders = useSignal(0);
  useEffect(() => void renders.value++);
  const canvas = useCanvas(
    (width, height) => ({ width, height, render: renders.value }),
    (ctx, size) => props.draw(ctx, size.width, size.height, palette),
  );

  return (
    <figure class="plot">
      <div class="plot-head">
        <figcaption>{props.name}</figcaption>
        <button type="button" aria-pressed={asTable} aria-label={`Show ${props.name} as table`} onClick={() => setAsTable(!asTable)}>
          Show as table
        </button>
      </div>
      <canvas
        ref={canvas}
        class="plot-canvas"
        role="img"
        aria-label={props.name}
        aria-description={props.summary}
        {...tooltip(props.summary)}
        hidden={asTable}
        style={{ height: `${props.height ?? 220}px` }}
      />
      {asTable && (
        <div class="plot-table" style={{ maxHeight: `${props.height ?? 220}px` }}>
          <table role="table" aria-label={props.name}>
            <thead>
              <tr>
                {props.table.headers.map((h) => (
                  <th scope="col">{h}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {props.table.rows.map((row) => (
                <tr>
                  {row.map((cell) => (
                    <td>{cell}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {props.children}
    </figure>
  );
}
