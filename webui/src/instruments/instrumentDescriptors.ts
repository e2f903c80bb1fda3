import table from "./params.json";
import type { ParameterDescriptor } from "../plugins/controls/parameterValues";

/** One parameter of a built-in instrument: as the control kit shows it, with the section it sits in. */
export interface InstrumentParameter extends ParameterDescriptor {
  group: string;
}

/** A built-in instrument as its editor shows it: its name, its sections in order and its
    parameters in the order the instrument declares them. The program's test compares this
    table with every registered instrument, so the page and the instruments cannot drift. */
export interface InstrumentDescriptor {
  type: string;
  name: string;
  groups: string[];
  parameters: InstrumentParameter[];
}

const descriptors = new Map<string, InstrumentDescriptor>(
  Object.entries(table).map(([type, entry]) => [type, { type, name: entry.name, groups: entry.groups, parameters: entry.parameters as InstrumentParameter[] }]),
);

/** The editor's description of a built-in instrument; undefined for any other plug-in. */
export function instrumentDescriptor(pluginType: string): InstrumentDescriptor | undefined {
  return descriptors.get(pluginType);
}

export function allInstrumentDescriptors(): InstrumentDescriptor[] {
  return [...descriptors.values()];
}

/** The parameters of one section, in declaration order. */
export function parametersOfGroup(descriptor: InstrumentDescriptor, group: string): InstrumentParameter[] {
  return descriptor.parameters.filter((p) => p.group === group);
}
