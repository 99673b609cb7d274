/*
 * Gives the one-dimensional case of `Polynomial` a scalar face: the base class holds the nodal
 * values, and these accessors hand them out as doubles instead of one-component vectors. Checked
 * accessors pass on the base's empty answer; the first, last and iterator accessors go straight to
 * the nodal array.
 */
#include "MotionPlanning/MPolynomial.h"

namespace Vantorel::Robotics::MotionPlanning
{
	namespace
	{
		// The view has exactly one component because both constructors fix dimension 1; returning
		// a copy leaves nothing tied to the view.
		template <typename View>
		std::optional<double> single(const std::optional<View>& view)
		{
			if (!view)
			{
				return std::nullopt;
			}
			return (*view)[0];
		}
	}

	MPolynomial<double>::MPolynomial(const IntervalPartitionXd& partition, std::size_t nGL)
		: Polynomial(partition, nGL, 1)
	{
	}

	MPolynomial<double>::MPolynomial(std::size_t n, std::size_t nGL)
		: Polynomial(n, nGL, 1)
	{
	}

	MPolynomial<double>& MPolynomial<double>::operator=(const MPolynomial& other)
	{
		Polynomial::operator=(other);
		return *this;
	}

	MPolynomial<double>& MPolynomial<double>::operator=(MPolynomial&& other)
	{
		// A named rvalue reference is an lvalue, so this picks the base's copying assignment and
		// the source keeps its values.
		Polynomial::operator=(other);
		return *this;
	}

	std::optional<std::reference_wrapper<double>> MPolynomial<double>::point(std::size_t k)
	{
		// Serves only as the range check: the base yields a vector view, so the reference to the
		// double comes from the element operator.
		if (!Polynomial::point(k))
		{
			return std::nullopt;
		}
		return std::ref((*this)(k));
	}

	std::optional<std::reference_wrapper<const double>> MPolynomial<double>::point(std::size_t k) const
	{
		if (!Polynomial::point(k))
		{
			return std::nullopt;
		}
		return std::cref((*this)(k));
	}

	std::optional<double> MPolynomial<double>::pointInInterval(std::size_t j, std::size_t i) const
	{
		return single(Polynomial::pointInInterval(j, i));
	}

	std::optional<double> MPolynomial<double>::leftJunctionPoint(std::size_t i) const
	{
		return single(Polynomial::leftJunctionPoint(i));
	}

	std::optional<double> MPolynomial<double>::rightJunctionPoint(std::size_t i) const
	{
		return single(Polynomial::rightJunctionPoint(i));
	}

	double& MPolynomial<double>::initialPoint()
	{
		return (*this)(0);
	}

	const double& MPolynomial<double>::initialPoint() const
	{
		return (*this)(0);
	}

	double& MPolynomial<double>::finalPoint()
	{
		// Needs at least one value; with size 0 the index would wrap around to the largest
		// std::size_t.
		return (*this)(static_cast<std::size_t>(size() - 1));
	}

	const double& MPolynomial<double>::finalPoint() const
	{
		return (*this)(static_cast<std::size_t>(size() - 1));
	}

	double* MPolynomial<double>::begin()
	{
		return vectorXd().data();
	}

	double* MPolynomial<double>::end()
	{
		// One past the last double: 3 pieces of 4 nodes end at data() + 12.
		return vectorXd().data() + size();
	}

	const double* MPolynomial<double>::begin() const
	{
		return vectorXd().data();
	}

	const double* MPolynomial<double>::end() const
	{
		return vectorXd().data() + size();
	}

	const double* MPolynomial<double>::cbegin() const
	{
		return begin();
	}

	const double* MPolynomial<double>::cend() const
	{
		return end();
	}
}
