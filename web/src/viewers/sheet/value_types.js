// The model's value types (ExcelJS's Enums.ValueType) by number, as the
// reader's and the writer's cell records carry them.
export const NULL = 0;
export const MERGE = 1;
export const NUMBER = 2;
export const STRING = 3;
export const DATE = 4;
export const HYPERLINK = 5;
export const FORMULA = 6;
export const RICH_TEXT = 8;
export const BOOLEAN = 9;
export const ERROR = 10;
