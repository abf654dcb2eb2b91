/* A program that only carries a version resource (or none). */
int main(void) { return 0; }
