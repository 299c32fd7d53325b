/** The product name, with the gradient on its second half. Size, family and colour come from `className`. */
export function Wordmark({ className }: { className?: string }) {
  return (
    <span className={className}>
      Tide<span className="gradient-text">wright</span>
    </span>
  );
}
