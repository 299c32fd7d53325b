// A note with every construct the rich editor holds, already in the form a save writes.
export const RICH_NOTE = `---
title: Rich   # kept as is
tags: [a, b]
---

# Heading

Some *emphasis*, **strong** and \`code\`, a [link](https://example.com "t") and [[projects/plan|the plan]].
Second line after a break.

> [!warning] Mind the gap
> Inside the callout with [[plan]].
>
> - a list inside
>   

> [!tip]
> Untitled.

<!-- a comment
over two lines -->

- [ ] open task with [[x]]
- [x] done task

| Name | Link |
| --- | --- |
| one | [[a/b\\|alias]] |
| two | plain |

- item one
  
- item two
  

1. first
   
2. second
   

\`\`\`js
const a = 1;
\`\`\`

---

> a quote
`;
