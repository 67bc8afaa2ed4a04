import type { CatalogueShape } from "../catalogue-shape";
import type { enErrors } from "../en/errors";

// Simplified Chinese texts of the "errors" namespace, key for key the same as the English file.

export const zhErrors: CatalogueShape<typeof enErrors> = {
  form: {
    importFailed: "导入失败：{{error}}",
    minRule: "最小值为 {{min}}",
    maxRule: "最大值为 {{max}}",
    minLengthRule: "最少 {{n}} 个字符",
    maxLengthRule: "最多 {{n}} 个字符",
    unsupportedType: "不支持的字段类型：{{type}}",
    arrayNeedsControl: "列表字段需要 control 参数",
  },
  generic: {
    unknown: "发生未知错误",
  },
  table: {
    cannotDelete: "无法删除，最少需要 {{count}} 条记录",
    maxItemsReached: "最多允许 {{count}} 条记录",
    minItemsRequired: "最少需要 {{count}} 条记录",
  },
};
