import * as NEW from '/work/wt/scan34/web/src/viewers/sheet/sheet_xml_rows.js';
const text = readFile('/tmp/scan34/sheet1-lo.xml');
for (let k = 0; k < 5; k++) { const a = preciseTime(); NEW.scanSheetRows(text); print(((preciseTime() - a) * 1000).toFixed(0)); }
