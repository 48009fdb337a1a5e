// @vitest-environment node
// The pages' sheet layout against the one the host and the service compile in: a change to either shows here.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { expect, it } from "vitest";
import * as layout from "../../../pages/shared/sheet-layout";

it("has the numbers of common/pet_format/sheet_layout.h", () => {
  const header = readFileSync(resolve(import.meta.dirname, "../../../common/pet_format/sheet_layout.h"), "utf8");
  const value = (name: string) => Number(header.match(new RegExp(`constexpr int ${name} = (\\d+);`))?.[1]);
  expect({ ...layout }).toEqual({
    cellWidth: value("cell_width"),
    cellHeight: value("cell_height"),
    sheetColumns: value("columns"),
    sheetRows: value("rows"),
  });
  expect(layout.cellWidth).toBe(192);
});
