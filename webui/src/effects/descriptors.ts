import table from "./builtinParameters.json";
import type { ParameterDescriptor } from "../plugins/controls/parameterValues";

/** How a built-in effect's editor draws it. */
export type EffectFamily = "dynamics" | "eq" | "modulation" | "delay" | "reverb" | "distortion" | "stereo" | "utility" | "amp";

/** A built-in effect as its editor shows it: the display name and its parameters in the
    order the processor declares them. The program's test compares this table with every
    registered type, so the page and the processors cannot drift apart. */
export interface EffectDescriptor {
  type: string;
  name: string;
  family: EffectFamily;
  parameters: ParameterDescriptor[];
}

const descriptors = new Map<string, EffectDescriptor>(
  Object.entries(table).map(([type, entry]) => [type, { type, name: entry.name, family: entry.family as EffectFamily, parameters: entry.parameters as ParameterDescriptor[] }]),
);

/** The editor's description of a built-in type; undefined for any other plug-in. */
export function effectDescriptor(pluginType: string): EffectDescriptor | undefined {
  return descriptors.get(pluginType);
}

export function allEffectDescriptors(): EffectDescriptor[] {
  return [...descriptors.values()];
}

export { numericValue } from "../plugins/useParameterEdits";
