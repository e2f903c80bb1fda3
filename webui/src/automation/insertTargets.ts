import type { LaneTarget } from "../bridge/families/automation";
import { isObject } from "../bridge/errors";
import { effectDescriptor } from "../effects/descriptors";
import { instrumentDescriptor } from "../instruments/instrumentDescriptors";
import type { Insert } from "../mixer/inserts/insertModel";
import type { ParameterDescriptor } from "../plugins/controls/parameterValues";
import { targetKey, type TargetChoice } from "./targets";

/** One automatable parameter of an insert, in its engine range. */
export interface InsertParameter {
  id: string;
  name: string;
  min: number;
  max: number;
  defaultValue: number;
  /** Switches step between off and on; everything else moves continuously. */
  boolean: boolean;
}

/** The lane target of an insert's parameter. Values are the parameter's own, in its range;
    the name goes with the target so the lane is named while the plug-in is not loaded. */
export function insertTargetOf(insertId: string, parameter: InsertParameter): LaneTarget {
  return {
    type: "INSERT",
    parameterId: parameter.id,
    insertId,
    valueKind: parameter.boolean ? "boolean" : "continuous",
    minValue: parameter.min,
    maxValue: Math.max(parameter.min, parameter.max),
    defaultValue: Math.min(Math.max(parameter.defaultValue, parameter.min), Math.max(parameter.min, parameter.max)),
    parameterName: parameter.name,
  };
}

const fromDescriptor = (p: ParameterDescriptor): InsertParameter => ({
  id: p.id, name: p.name, min: p.min, max: p.max, defaultValue: p.default, boolean: p.kind === "switch",
});

/** A built-in insert's automatable parameters, in the order the plug-in declares them;
    empty for a type the page does not describe and for an external plug-in. */
export function builtInParametersOf(insert: Insert): InsertParameter[] {
  if (insert.isExternal || insert.unavailable) return [];
  const descriptor = effectDescriptor(insert.pluginType) ?? instrumentDescriptor(insert.pluginType);
  return descriptor ? descriptor.parameters.map(fromDescriptor) : [];
}

/** The parameters of one page of an external plug-in's parameter schema. */
export function schemaParametersOf(page: unknown): InsertParameter[] {
  if (!isObject(page) || !Array.isArray(page.parameters)) return [];
  const num = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
  return page.parameters.filter(isObject).flatMap((entry) => {
    if (typeof entry.id !== "string" || entry.id === "") return [];
    const min = num(entry.min, 0);
    return [{
      id: entry.id,
      name: typeof entry.name === "string" && entry.name !== "" ? entry.name : entry.id,
      min,
      max: Math.max(min, num(entry.max, 1)),
      defaultValue: num(entry.defaultValue, min),
      boolean: entry.kind === "boolean",
    }];
  });
}

/** Whether a parameter matches what was typed into the search box: every word of it
    somewhere in the parameter's name or id, in any letter case. */
export function matchesSearch(parameter: InsertParameter, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const text = `${parameter.name} ${parameter.id}`.toLowerCase();
  return words.every((word) => text.includes(word));
}

/** The choices "Add lane" offers for parameters of one insert, named "<plug-in>: <parameter>". */
export function insertChoicesOf(insert: Insert, parameters: readonly InsertParameter[]): TargetChoice[] {
  return parameters.map((parameter) => {
    const target = insertTargetOf(insert.id, parameter);
    return { key: targetKey(target), label: `${insert.pluginName}: ${parameter.name}`, target };
  });
}
